// A sink of the host's own: it receives every message besides the library's
// outputs. This one counts messages per severity and keeps the last ERROR
// line; a second sink receives only the statements addressed to it.
#include <talvik/logging.h>

#include <stdio.h>

#include <mutex>
#include <string>

namespace {

// Send runs with the library's log lock held: it must be quick, must not log
// through the library and must not add or remove sinks. The lock also means
// that Send is never called by two threads at once.
class CountingSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity severity, const char *full_filename, const char *base_filename,
            int line, const struct ::tm *tm_time, const char *message,
            size_t message_len) override {
    (void)full_filename;
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[severity];
    if (severity == talvik::ERROR)
      last_error_ = ToString(severity, base_filename, line, tm_time, message, message_len);
  }

  int count(talvik::LogSeverity severity) {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_[severity];
  }
  std::string last_error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_error_;
  }

private:
  // Guards the fields against readers outside Send.
  std::mutex mutex_;
  int counts_[talvik::NUM_SEVERITIES] = {0, 0, 0, 0};
  std::string last_error_;
};

// Receives only what a statement sends it with LOG_TO_SINK.
class AuditSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity severity, const char *, const char *, int, const struct ::tm *,
            const char *message, size_t message_len) override {
    entries_.append(talvik::GetLogSeverityName(severity));
    entries_.append(": ");
    entries_.append(message, message_len);
    entries_.append("\n");
  }
  const std::string &entries() const { return entries_; }

private:
  std::string entries_;
};

} // namespace

int main(int argc, char **argv) {
  (void)argc;
  talvik::InitTalvikLogging(argv[0]);

  CountingSink counting;
  talvik::AddLogSink(&counting);

  LOG(INFO) << "service started";
  LOG(WARNING) << "cache is cold";
  LOG(ERROR) << "backend 3 did not answer";

  AuditSink audit;
  // To the audit sink, and logged as usual (registered sinks included).
  LOG_TO_SINK(&audit, INFO) << "user alice logged in";
  // To the audit sink alone: no log file, no stderr, no registered sink.
  LOG_TO_SINK_BUT_NOT_TO_LOGFILE(&audit, WARNING) << "user bob failed to log in";

  // A sink must be removed before it is destroyed.
  talvik::RemoveLogSink(&counting);

  printf("counting sink: %d INFO, %d WARNING, %d ERROR\n", counting.count(talvik::INFO),
         counting.count(talvik::WARNING), counting.count(talvik::ERROR));
  printf("last error: %s\n", counting.last_error().c_str());
  printf("audit sink:\n%s", audit.entries().c_str());

  talvik::ShutdownTalvikLogging();
  return 0;
}
