// The maintenance thread exists only while a retention or compression
// setting has given it work, and ShutdownTalvikLogging stops it.

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logging/lifecycle_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using lifecycle_test::Env;
using talvik_test::ListDir;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// Threads of this process named as the library names its maintenance thread.
size_t Threads() {
  size_t n = 0;
  for (const std::string &tid : ListDir("/proc/self/task"))
    n += talvik_test::ReadFile("/proc/self/task/" + tid + "/comm") == "talvik-maint\n";
  return n;
}

// Prints how many maintenance threads there are before logging, after the
// rotations and after shutdown.
TALVIK_CHILD_MAIN(maintenance_threads) {
  FLAGS_log_dir = Env("LOG_TEST_DIR");
  FLAGS_max_log_size = 1;
  talvik::InitTalvikLogging("threads");
  const size_t before = Threads();
  const std::string filler(200, 't');
  for (int i = 0; i < 12000; ++i)
    LOG(INFO) << i << " " << filler;
  const size_t logging = Threads();
  talvik::ShutdownTalvikLogging();
  // A joined thread may stay listed for a moment while the kernel lets it go.
  for (int waited = 0; waited < 200 && Threads() > 0; ++waited)
    usleep(10000);
  printf("%zu %zu %zu\n", before, logging, Threads());
  return 0;
}

struct ThreadCase {
  const char *name;
  std::vector<std::string> settings;
  const char *counts; // before, after the rotations, after shutdown
};

class MaintenanceThreadTest : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(MaintenanceThreadTest, RunsOnlyWhenASettingAsksAndStopsAtShutdown) {
  const ThreadCase &c = GetParam();
  ScopedTempDir dir;
  std::vector<std::string> env = {"LOG_TEST_DIR=" + dir.path()};
  env.insert(env.end(), c.settings.begin(), c.settings.end());
  const talvik_test::ChildResult child = RunChild("maintenance_threads", env);
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  if (child.err.find("has no zlib") != std::string::npos)
    GTEST_SKIP() << "this build has no zlib";
  EXPECT_EQ(child.out, std::string(c.counts) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, MaintenanceThreadTest,
    ::testing::Values(ThreadCase{"NoSetting", {}, "0 0 0"},
                      ThreadCase{
                          "TimeRotationAloneNeedsNone", {"TREL_log_rotate_period=daily"}, "0 0 0"},
                      ThreadCase{"FileLimit", {"TREL_max_log_files=5"}, "0 1 0"},
                      ThreadCase{"AgeLimit", {"TREL_max_log_age_hours=1"}, "0 1 0"},
                      ThreadCase{"SizeLimit", {"TREL_max_log_total_mb=100"}, "0 1 0"},
                      ThreadCase{"Compression", {"TREL_compress_rotated_logs=1"}, "0 1 0"}),
    [](const ::testing::TestParamInfo<ThreadCase> &info) { return info.param.name; });

} // namespace
