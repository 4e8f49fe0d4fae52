// Skipping the wait after a message when only the library's queued sinks
// are registered: every other sink still gets WaitTillSent after each one.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "talvik/journal_sink.h"
#include "talvik/logging.h"
#include "talvik/remote_syslog_sink.h"

namespace {

class CountingWaits : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *, const char *,
            size_t) override {}
  void WaitTillSent() override { ++waits_; }
  int waits() const { return waits_; }

private:
  std::atomic<int> waits_{0};
};

// Its type is not RemoteSyslogSink: its own WaitTillSent must run.
class RemoteWithOwnWait : public talvik::RemoteSyslogSink {
public:
  // Unusable and above every message of the test: nothing leaves the process.
  RemoteWithOwnWait() : RemoteSyslogSink("smtp://127.0.0.1:25", talvik::FATAL) {}
  void WaitTillSent() override {
    ++waits_;
    RemoteSyslogSink::WaitTillSent();
  }
  int waits() const { return waits_; }

private:
  std::atomic<int> waits_{0};
};

TEST(FatalOnlyWaitTest, SubclassOfAQueuedSinkGetsItsWaitAfterEachMessage) {
  RemoteWithOwnWait sink;
  talvik::AddLogSink(&sink);
  LOG(INFO) << "one";
  LOG(WARNING) << "two";
  talvik::RemoveLogSink(&sink);
  EXPECT_EQ(sink.waits(), 2);
}

// Registrations beside queued sinks, in turn: after each step, three
// messages; the host sink's waits grow by three for each time it is
// registered, whatever the queued sinks around it.
TEST(FatalOnlyWaitTest, HostSinkBesideQueuedSinksIsWaitedForAfterEachMessage) {
  talvik::RemoteSyslogSink remote("smtp://127.0.0.1:25", talvik::FATAL);
  talvik::JournalSink journal(talvik::FATAL);
  CountingWaits host;
  CountingWaits never_added;
  enum Op { kAdd, kRemove };
  struct Step {
    const char *what;
    Op op;
    talvik::LogSink *sink;
    int host_registrations;
  };
  const std::vector<Step> steps = {
      {"add remote", kAdd, &remote, 0},
      {"add host", kAdd, &host, 1},
      {"remove a sink never added", kRemove, &never_added, 1},
      {"remove host", kRemove, &host, 0},
      {"add host again", kAdd, &host, 1},
      {"add journal", kAdd, &journal, 1},
      {"remove remote", kRemove, &remote, 1},
      {"add host twice", kAdd, &host, 2},
      {"remove one of host's", kRemove, &host, 1},
      {"remove journal", kRemove, &journal, 1},
      {"remove host", kRemove, &host, 0},
      {"add remote after all", kAdd, &remote, 0},
      {"add host after all", kAdd, &host, 1},
  };
  for (const Step &step : steps) {
    if (step.op == kAdd)
      talvik::AddLogSink(step.sink);
    else
      talvik::RemoveLogSink(step.sink);
    const int before = host.waits();
    for (int i = 0; i < 3; ++i)
      LOG(INFO) << step.what << " " << i;
    EXPECT_EQ(host.waits() - before, 3 * step.host_registrations) << "after: " << step.what;
  }
  talvik::RemoveLogSink(&host);
  talvik::RemoveLogSink(&remote);
}

} // namespace
