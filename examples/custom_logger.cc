// A logger of the host's own: it replaces the library's log file for one
// severity. This one keeps the most recent INFO lines in memory; the built-in
// file logger is put back afterwards.
#include <talvik/logging.h>

#include <stdio.h>

#include <deque>
#include <string>

namespace {

// The library calls Write, Flush and LogSize with its log lock held, one call
// at a time: no locking is needed here, and none of them may log.
class RecentLinesLogger : public talvik::base::Logger {
public:
  explicit RecentLinesLogger(size_t capacity) : capacity_(capacity) {}

  // `message` is the complete line, prefix and newline included.
  void Write(bool force_flush, time_t timestamp, const char *message, int message_len) override {
    (void)force_flush;
    (void)timestamp;
    if (message_len == 0)
      return; // a flush request without text
    lines_.emplace_back(message, static_cast<size_t>(message_len));
    bytes_ += static_cast<uint32_t>(message_len);
    if (lines_.size() > capacity_) {
      bytes_ -= static_cast<uint32_t>(lines_.front().size());
      lines_.pop_front();
    }
  }

  void Flush() override {}

  uint32_t LogSize() override { return bytes_; }

  const std::deque<std::string> &lines() const { return lines_; }

private:
  size_t capacity_;
  std::deque<std::string> lines_;
  uint32_t bytes_ = 0;
};

} // namespace

int main(int argc, char **argv) {
  (void)argc;
  talvik::InitTalvikLogging(argv[0]);

  // The logger stays the host's: it must outlive its installation.
  RecentLinesLogger recent(3);
  talvik::base::Logger *const file_logger = talvik::base::GetLogger(talvik::INFO);
  talvik::base::SetLogger(talvik::INFO, &recent);

  for (int i = 1; i <= 5; ++i)
    LOG(INFO) << "request " << i << " served";
  // A WARNING goes to the WARNING log file and, one severity down, to this logger.
  LOG(WARNING) << "request 6 was slow";

  talvik::base::SetLogger(talvik::INFO, file_logger);

  printf("the logger keeps %u bytes:\n", recent.LogSize());
  for (const std::string &line : recent.lines())
    printf("  %s", line.c_str());

  talvik::ShutdownTalvikLogging();
  return 0;
}
