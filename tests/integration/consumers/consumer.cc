// A host program as an integrator writes it: every public header, built as
// C++14 with -Wall -Wextra -pedantic -Werror by each consumer project. It logs
// through the usual statement forms and prints what a sink, a string and the
// other helpers received, for tests/integration/consumers/run.sh to compare.
#include <talvik/demangle.h>
#include <talvik/export.h>
#include <talvik/journal_sink.h>
#include <talvik/log_severity.h>
#include <talvik/logging.h>
#include <talvik/raw_logging.h>
#include <talvik/remote_syslog_sink.h>
#include <talvik/stacktrace.h>
#include <talvik/symbolize.h>
#include <talvik/vlog_is_on.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Collects what the library hands to registered sinks.
class CollectingSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity severity, const char * /*full_filename*/, const char *base_filename,
            int /*line*/, const struct ::tm * /*tm_time*/, const char *message,
            size_t message_len) override {
    lines_.push_back(std::string(talvik::GetLogSeverityName(severity)) + " " + base_filename + " " +
                     std::string(message, message_len));
  }

  const std::vector<std::string> &lines() const { return lines_; }

private:
  std::vector<std::string> lines_;
};

} // namespace

int main(int argc, char **argv) {
  (void)argc;
  talvik::InitTalvikLogging(argv[0]);

  CollectingSink sink;
  talvik::AddLogSink(&sink);

  LOG(INFO) << "consumer says " << 42;
  LOG(WARNING) << "disk at " << 91.5 << "%";

  std::string kept;
  LOG_TO_STRING(INFO, &kept) << "kept " << 7;

  std::vector<std::string> saved;
  LOG_STRING(INFO, &saved) << "only in the vector";

  // The module of this file is "consumer".
  talvik::SetVLOGLevel("consumer", 2);
  VLOG(2) << "verbose two";
  VLOG(3) << "verbose three";

  CHECK_EQ(6 * 7, 42) << "arithmetic";
  const char *name = CHECK_NOTNULL(argv[0]);
  (void)name;
  RAW_CHECK(kept == "kept 7", "LOG_TO_STRING keeps the bare text");

  char demangled[64];
  const bool demangle_ok = talvik::Demangle("_ZNK3Foo3getEv", demangled, sizeof(demangled));

  void *frames[8];
  const int depth = talvik::GetStackTrace(frames, 8, 0);

  talvik::RemoveLogSink(&sink);
  LOG(INFO) << "after the sink was removed";
  talvik::FlushLogFiles(talvik::INFO);

  for (const std::string &line : sink.lines())
    std::printf("sink: %s\n", line.c_str());
  std::printf("string: %s\n", kept.c_str());
  for (const std::string &line : saved)
    std::printf("vector: %s\n", line.c_str());
  std::printf("demangle: %s\n", demangle_ok ? demangled : "(failed)");
  std::printf("stack: %s\n", depth > 0 ? "captured" : "empty");
  std::printf("counted: INFO=%lld WARNING=%lld\n",
              static_cast<long long>(talvik::LogMessage::num_messages(talvik::INFO)),
              static_cast<long long>(talvik::LogMessage::num_messages(talvik::WARNING)));
  std::printf("severities:");
  for (int severity = 0; severity < talvik::NUM_SEVERITIES; ++severity)
    std::printf(" %s", talvik::LogSeverityNames[severity]);
  std::printf("\n");

  talvik::ShutdownTalvikLogging();
  return 0;
}
