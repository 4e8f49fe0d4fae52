// The destination registry as a host sees it: the path of the file each
// severity is written to. Each scenario runs in a child that initialises
// the library with its own log directory.

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <string>
#include <vector>

#include "logging/lifecycle_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using lifecycle_test::Env;
using lifecycle_test::RegularFiles;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// Stands in for the library's file logger: it takes every write and keeps nothing, so a severity
// that has it installed has no file to name.
class NullLogger : public talvik::base::Logger {
public:
  void Write(bool, time_t, const char *, int) override {}
  void Flush() override {}
  uint32_t LogSize() override { return 0; }
};

TALVIK_CHILD_MAIN(log_file_paths) {
  FLAGS_log_dir = Env("LOG_TEST_DIR");
  talvik::InitTalvikLogging("paths");
  // Asked before any message is logged. The first write opens a file, not InitTalvikLogging, so
  // the path is still empty here and the output starts with 1.
  const bool empty_before = talvik::GetLogFilePath(talvik::INFO).empty();
  LOG(WARNING) << "w";
  // The WARNING message is also written to the INFO log, so both have paths. ERROR got no message,
  // and -1 and NUM_SEVERITIES lie outside the severities, so these three print as empty.
  printf("%d|%s|%s|%s|%s|%s", empty_before ? 1 : 0, talvik::GetLogFilePath(talvik::INFO).c_str(),
         talvik::GetLogFilePath(talvik::WARNING).c_str(),
         talvik::GetLogFilePath(talvik::ERROR).c_str(), talvik::GetLogFilePath(-1).c_str(),
         talvik::GetLogFilePath(talvik::NUM_SEVERITIES).c_str());
  NullLogger logger;
  talvik::base::SetLogger(talvik::INFO, &logger);
  printf("|%s\n", talvik::GetLogFilePath(talvik::INFO).c_str());
  return 0;
}

TEST(GetLogFilePathTest, NamesTheOpenFileOfEachSeverityOrNothing) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("log_file_paths", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  const std::vector<std::string> info = RegularFiles(dir.path(), ".log.INFO.");
  const std::vector<std::string> warning = RegularFiles(dir.path(), ".log.WARNING.");
  ASSERT_EQ(info.size(), 1u);
  ASSERT_EQ(warning.size(), 1u);
  // The four bars at the end separate four empty fields: ERROR, -1, NUM_SEVERITIES, and INFO once
  // NullLogger has replaced its file.
  EXPECT_EQ(child.out,
            "1|" + dir.path() + "/" + info[0] + "|" + dir.path() + "/" + warning[0] + "||||\n");
}

} // namespace
