// The remote syslog sink against collectors inside the test program: the
// fields that arrive, order and completeness under threads, UDP cuts, a
// collector that is down, gone away or never reads, fork, the FATAL drain
// and the settings that attach the sink without code.

#include "talvik/remote_syslog_sink.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sinks/syslog_collector.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using talvik::RemoteSyslogSink;
using talvik_test::ParseSyslog;
using talvik_test::SyslogCollector;
using talvik_test::SyslogMessage;

// Registers a sink for the scope.
class ScopedSink {
public:
  explicit ScopedSink(talvik::LogSink *sink) : sink_(sink) { talvik::AddLogSink(sink_); }
  ~ScopedSink() { talvik::RemoveLogSink(sink_); }

private:
  talvik::LogSink *sink_;
};

// The port of a collector that was there and is gone: nothing listens.
int FreePort() {
  SyslogCollector probe(SyslogCollector::kTcp);
  return probe.port();
}

std::vector<SyslogMessage> Parsed(SyslogCollector *collector) {
  std::vector<SyslogMessage> out;
  for (const std::string &raw : collector->Messages())
    out.push_back(ParseSyslog(raw));
  return out;
}

// The count a drop report gives, or 0 for an ordinary message.
uint64_t ReportedDrops(const SyslogMessage &m) {
  auto it = m.params.find("dropped");
  return it == m.params.end() ? 0 : std::stoull(it->second);
}

struct Tally {
  uint64_t received = 0;
  uint64_t reported = 0;
  int reports = 0;
};

// Waits (bounded) until the collector holds `total` messages counting the
// dropped ones its reports name.
Tally WaitForTally(SyslogCollector *collector, uint64_t total) {
  Tally tally;
  for (int i = 0; i < 3000; ++i) {
    tally = Tally();
    for (const SyslogMessage &m : Parsed(collector)) {
      if (ReportedDrops(m) != 0) {
        tally.reported += ReportedDrops(m);
        ++tally.reports;
      } else {
        ++tally.received;
      }
    }
    if (tally.received + tally.reported >= total)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return tally;
}

TEST(RemoteSyslogSinkTest, MessageFieldsArriveOverTcp) {
  SyslogCollector collector(SyslogCollector::kTcp);
  ASSERT_TRUE(collector.bound());
  RemoteSyslogSink sink(collector.url());
  ASSERT_TRUE(sink.ok()) << sink.error();
  const long tid = syscall(SYS_gettid);
  int lines[3];
  {
    ScopedSink attached(&sink);
    talvik_test::StderrCapture capture;
    const bool saved = FLAGS_logtostderr;
    FLAGS_logtostderr = true;
    // clang-format off
    lines[0] = __LINE__; LOG(INFO) << "info \"quoted\" text";
    lines[1] = __LINE__; LOG(WARNING) << "warning text";
    lines[2] = __LINE__; LOG(ERROR) << "error text ]";
    // clang-format on
    FLAGS_logtostderr = saved;
    ASSERT_TRUE(sink.WaitUntilDrained(10000));
    const std::string err = capture.Text();

    ASSERT_TRUE(collector.WaitForCount(3, 10000));
    const std::vector<SyslogMessage> got = Parsed(&collector);
    ASSERT_EQ(got.size(), 3u);
    const int pris[] = {14, 12, 11};
    const char *texts[] = {"info \"quoted\" text", "warning text", "error text ]"};
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    for (int i = 0; i < 3; ++i) {
      const SyslogMessage &m = got[i];
      ASSERT_TRUE(m.parsed) << collector.Messages()[i];
      EXPECT_EQ(m.pri, pris[i]);
      EXPECT_EQ(m.hostname, host);
      // Before InitTalvikLogging the program's own short name.
      EXPECT_EQ(m.app_name, program_invocation_short_name);
      EXPECT_EQ(m.procid, std::to_string(getpid()));
      EXPECT_EQ(m.msgid, "-");
      EXPECT_EQ(m.sd_id, "talvik@32473");
      EXPECT_EQ(m.params.at("file"), "remote_syslog_sink_test.cc");
      EXPECT_EQ(m.params.at("line"), std::to_string(lines[i]));
      EXPECT_EQ(m.params.at("tid"), std::to_string(tid));
      EXPECT_EQ(m.text, texts[i]);
      // The time is the statement's: the same microseconds as its line on
      // standard error ("I1221 02:00:56.123456 ..."), and a UTC offset.
      ASSERT_EQ(m.timestamp.size(), strlen("2026-12-21T02:00:56.123456+00:00")) << m.timestamp;
      const std::string clock = m.timestamp.substr(11, 15); // hh:mm:ss.uuuuuu
      const std::string stderr_form =
          m.timestamp.substr(5, 2) + m.timestamp.substr(8, 2) + " " + clock;
      EXPECT_NE(err.find(std::string(1, "IWE"[i]) + stderr_form), std::string::npos)
          << m.timestamp << " not in\n"
          << err;
    }
  }
  EXPECT_EQ(sink.sent(), 3u);
  EXPECT_EQ(sink.dropped(), 0u);
  EXPECT_EQ(collector.Garbage(), "");
}

// The sending thread formats each message when it sends it: one queued
// while nothing listens, sent seconds later, still carries its statement's
// time, not the time it left.
TEST(RemoteSyslogSinkTest, MessageSentLateCarriesItsStatementsTime) {
  const int port = FreePort();
  RemoteSyslogSink sink("tcp://127.0.0.1:" + std::to_string(port));
  std::string err;
  {
    ScopedSink attached(&sink);
    talvik_test::StderrCapture capture;
    const bool saved = FLAGS_logtostderr;
    FLAGS_logtostderr = true;
    LOG(INFO) << "queued while down";
    FLAGS_logtostderr = saved;
    err = capture.Text();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  SyslogCollector collector(SyslogCollector::kTcp, port);
  ASSERT_TRUE(collector.bound());
  ASSERT_TRUE(sink.WaitUntilDrained(20000));
  ASSERT_TRUE(collector.WaitForCount(1, 10000));
  const SyslogMessage m = Parsed(&collector)[0];
  ASSERT_TRUE(m.parsed);
  EXPECT_EQ(m.text, "queued while down");
  ASSERT_EQ(m.timestamp.size(), strlen("2026-12-21T02:00:56.123456+00:00")) << m.timestamp;
  const std::string stderr_form =
      "I" + m.timestamp.substr(5, 2) + m.timestamp.substr(8, 2) + " " + m.timestamp.substr(11, 15);
  EXPECT_NE(err.find(stderr_form), std::string::npos) << m.timestamp << " not in\n" << err;
}

// After a quiet spell the sending thread sleeps until a message wakes it:
// each message after such a spell is still sent.
TEST(RemoteSyslogSinkTest, SleepingSenderSendsTheNextMessage) {
  SyslogCollector collector(SyslogCollector::kTcp);
  RemoteSyslogSink sink(collector.url());
  ScopedSink attached(&sink);
  for (int round = 0; round < 10; ++round) {
    // Longer than the thread's naps before it sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    LOG(INFO) << "after a pause " << round;
    ASSERT_TRUE(sink.WaitUntilDrained(10000)) << "round " << round;
    ASSERT_TRUE(collector.WaitForCount(static_cast<size_t>(round) + 1, 10000)) << "round " << round;
  }
  const std::vector<SyslogMessage> got = Parsed(&collector);
  ASSERT_EQ(got.size(), 10u);
  for (int round = 0; round < 10; ++round)
    EXPECT_EQ(got[round].text, "after a pause " + std::to_string(round));
  EXPECT_EQ(sink.dropped(), 0u);
}

TEST(RemoteSyslogSinkTest, ThreadsKeepTheirOrderAndNothingIsLostOrDoubled) {
  const int kThreads = 4;
  const int kPerThread = 20000;
  SyslogCollector collector(SyslogCollector::kTcp);
  RemoteSyslogSink sink(collector.url());
  {
    ScopedSink attached(&sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kPerThread; ++i)
          LOG(INFO) << "t" << t << " n" << i;
      });
    }
    for (std::thread &t : threads)
      t.join();
    ASSERT_TRUE(sink.WaitUntilDrained(60000));
  }
  const Tally tally = WaitForTally(&collector, uint64_t{kThreads} * kPerThread);
  std::vector<int> next(kThreads, 0);
  uint64_t received = 0;
  uint64_t reported = 0;
  for (const SyslogMessage &m : Parsed(&collector)) {
    ASSERT_TRUE(m.parsed);
    if (ReportedDrops(m) != 0) {
      reported += ReportedDrops(m);
      continue;
    }
    int t = -1;
    int i = -1;
    ASSERT_EQ(sscanf(m.text.c_str(), "t%d n%d", &t, &i), 2) << m.text;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // Dropped messages leave gaps, never a step back or a repeat.
    ASSERT_GE(i, next[t]) << m.text;
    next[t] = i + 1;
    ++received;
  }
  EXPECT_EQ(received, tally.received);
  EXPECT_EQ(received + sink.dropped(), uint64_t{kThreads} * kPerThread);
  EXPECT_EQ(reported, sink.dropped());
  EXPECT_EQ(collector.Garbage(), "");
}

TEST(RemoteSyslogSinkTest, UdpSendsOneDatagramPerMessageCutAtACharacter) {
  SyslogCollector collector(SyslogCollector::kUdp);
  RemoteSyslogSink sink(collector.url());
  ASSERT_TRUE(sink.ok()) << sink.error();
  std::string long_text;
  while (long_text.size() < 5000)
    long_text += "\xe2\x82\xac"; // three bytes each: a cut can land inside
  {
    ScopedSink attached(&sink);
    LOG(INFO) << "short one";
    LOG(ERROR) << long_text;
    ASSERT_TRUE(sink.WaitUntilDrained(10000));
  }
  ASSERT_TRUE(collector.WaitForCount(2, 10000));
  const std::vector<std::string> raw = collector.Messages();
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(ParseSyslog(raw[0]).text, "short one");
  EXPECT_LE(raw[1].size(), 2048u);
  EXPECT_GT(raw[1].size(), 2045u);
  const SyslogMessage cut = ParseSyslog(raw[1]);
  EXPECT_EQ(cut.pri, 11);
  ASSERT_FALSE(cut.text.empty());
  EXPECT_EQ(cut.text.size() % 3, 0u);
  EXPECT_EQ(long_text.compare(0, cut.text.size(), cut.text), 0);
}

// Messages logged while nothing listens fill the queue; the rest are
// dropped and counted, and the count arrives once a collector is there.
TEST(RemoteSyslogSinkTest, DropsWhileDownAreCountedAndReportedOnceBack) {
  const int port = FreePort();
  FLAGS_syslog_remote_queue_bytes = 64 << 10;
  RemoteSyslogSink sink("tcp://127.0.0.1:" + std::to_string(port));
  FLAGS_syslog_remote_queue_bytes = 4 << 20;
  const int kMessages = 5000;
  talvik_test::StderrCapture capture;
  {
    ScopedSink attached(&sink);
    const std::string filler(100, 'x');
    for (int i = 0; i < kMessages; ++i)
      LOG(INFO) << "m" << i << " " << filler;
  }
  EXPECT_GT(sink.dropped(), 0u);
  EXPECT_LT(sink.dropped(), uint64_t{kMessages});
  SyslogCollector collector(SyslogCollector::kTcp, port);
  ASSERT_TRUE(collector.bound());
  ASSERT_TRUE(sink.WaitUntilDrained(30000));
  const Tally tally = WaitForTally(&collector, kMessages);
  const uint64_t received = tally.received;
  const uint64_t reported = tally.reported;
  const int reports = tally.reports;
  for (const SyslogMessage &m : Parsed(&collector)) {
    if (ReportedDrops(m) != 0) {
      EXPECT_EQ(m.pri, 12); // user.warning
      EXPECT_NE(m.text.find(std::to_string(ReportedDrops(m)) + " messages dropped"),
                std::string::npos);
    }
  }
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(reported, sink.dropped());
  EXPECT_EQ(received + reported, uint64_t{kMessages});
  EXPECT_EQ(received, sink.sent());
  const std::string err = capture.Text();
  // One report of the outage, one of its end.
  const std::string refused = "talvik: remote log tcp://127.0.0.1:" + std::to_string(port) +
                              ": cannot connect: connect to 127.0.0.1:" + std::to_string(port) +
                              ": Connection refused; retrying\n";
  EXPECT_NE(err.find(refused), std::string::npos) << err;
  EXPECT_EQ(err.find(refused), err.rfind(refused)) << err;
  EXPECT_NE(err.find(": connected\n"), std::string::npos) << err;
}

// The collector goes away between two bursts and comes back on the same
// port: the connection it left is noticed before anything is written into
// it, and every message of the second burst arrives.
TEST(RemoteSyslogSinkTest, CollectorRestartLosesNothingWrittenAfterItLeft) {
  for (int round = 0; round < 5; ++round) {
    std::unique_ptr<SyslogCollector> collector(new SyslogCollector(SyslogCollector::kTcp));
    const int port = collector->port();
    RemoteSyslogSink sink(collector->url());
    talvik_test::StderrCapture capture;
    ScopedSink attached(&sink);
    for (int i = 0; i < 100; ++i)
      LOG(INFO) << "first " << i;
    ASSERT_TRUE(sink.WaitUntilDrained(10000));
    ASSERT_TRUE(collector->WaitForCount(100, 10000));
    collector->Stop();
    for (int i = 0; i < 100; ++i)
      LOG(INFO) << "second " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * round));
    collector.reset(new SyslogCollector(SyslogCollector::kTcp, port));
    ASSERT_TRUE(collector->bound());
    ASSERT_TRUE(sink.WaitUntilDrained(20000)) << "round " << round;
    ASSERT_TRUE(collector->WaitForCount(100, 10000)) << "round " << round;
    const std::vector<SyslogMessage> got = Parsed(collector.get());
    ASSERT_EQ(got.size(), 100u) << "round " << round;
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(got[i].text, "second " + std::to_string(i));
    EXPECT_EQ(sink.dropped(), 0u);
    EXPECT_EQ(sink.sent(), 200u);
  }
}

// Accepts and never reads: statements go on at full speed, the overflow is
// counted, and once the collector reads again it gets everything else.
TEST(RemoteSyslogSinkTest, CollectorThatNeverReadsDoesNotStallTheProgram) {
  SyslogCollector collector(SyslogCollector::kTcp);
  collector.SetReading(false);
  FLAGS_syslog_remote_queue_bytes = 256 << 10;
  RemoteSyslogSink sink(collector.url());
  FLAGS_syslog_remote_queue_bytes = 4 << 20;
  const int kMessages = 100000;
  const std::string filler(200, 'y');
  double worst_ms = 0;
  {
    ScopedSink attached(&sink);
    for (int i = 0; i < kMessages; ++i) {
      const auto start = std::chrono::steady_clock::now();
      LOG(INFO) << "n" << i << " " << filler;
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
      worst_ms = std::max(worst_ms, ms);
    }
  }
  // 20 MB against socket buffers of a few MB: most must have been dropped.
  EXPECT_GT(sink.dropped(), uint64_t{kMessages} / 2);
  // A liveness bound, far above any scheduling delay: a statement that
  // waited for the network would wait for ever here.
  EXPECT_LT(worst_ms, 2000.0);
  collector.SetReading(true);
  ASSERT_TRUE(sink.WaitUntilDrained(30000));
  const Tally tally = WaitForTally(&collector, kMessages);
  EXPECT_EQ(tally.received + tally.reported, uint64_t{kMessages});
  EXPECT_EQ(tally.reported, sink.dropped());
}

// Nothing listens on the UDP port: each refusal is retried, and the outage
// is reported once, not once per datagram.
TEST(RemoteSyslogSinkTest, RefusedDatagramsAreReportedOnceAndRetried) {
  int port = 0;
  {
    SyslogCollector probe(SyslogCollector::kUdp);
    port = probe.port();
  }
  talvik_test::StderrCapture capture;
  FLAGS_syslog_remote_drain_ms = 0;
  RemoteSyslogSink sink("udp://127.0.0.1:" + std::to_string(port));
  FLAGS_syslog_remote_drain_ms = 2000;
  {
    ScopedSink attached(&sink);
    for (int i = 0; i < 20; ++i)
      LOG(INFO) << "datagram " << i;
  }
  EXPECT_FALSE(sink.WaitUntilDrained(1500));
  const std::string err = capture.Text();
  const std::string lost = "the collector refuses datagrams: Connection refused; retrying\n";
  ASSERT_NE(err.find(lost), std::string::npos) << err;
  EXPECT_EQ(err.find(lost), err.rfind(lost)) << err;
  EXPECT_EQ(err.find("again"), std::string::npos) << err;
  // Refused datagrams were kept: the collector, once there, gets them (a
  // datagram that went out while nothing listened is lost unseen: UDP).
  SyslogCollector collector(SyslogCollector::kUdp, port);
  ASSERT_TRUE(collector.bound());
  ASSERT_TRUE(sink.WaitUntilDrained(20000));
  // Drained means sent, not yet read by the collector's thread.
  EXPECT_TRUE(collector.WaitForCount(1, 5000)) << collector.Count();
  EXPECT_LE(sink.sent(), 20u);
}

TEST(RemoteSyslogSinkTest, UnusableUrlDropsAndCountsEverything) {
  RemoteSyslogSink sink("smtp://127.0.0.1:25");
  EXPECT_FALSE(sink.ok());
  EXPECT_EQ(sink.error(), "smtp://127.0.0.1:25: unknown scheme \"smtp\" (use tcp://, udp:// or "
                          "tls://)");
  {
    ScopedSink attached(&sink);
    LOG(INFO) << "nowhere";
    LOG(INFO) << "nowhere";
  }
  EXPECT_EQ(sink.dropped(), 2u);
  EXPECT_EQ(sink.sent(), 0u);
  EXPECT_TRUE(sink.WaitUntilDrained(0));
}

TEST(RemoteSyslogSinkTest, MessagesBelowTheSinksSeverityAreIgnored) {
  SyslogCollector collector(SyslogCollector::kTcp);
  RemoteSyslogSink sink(collector.url(), talvik::ERROR);
  {
    ScopedSink attached(&sink);
    LOG(INFO) << "no";
    LOG(WARNING) << "no";
    LOG(ERROR) << "yes";
    ASSERT_TRUE(sink.WaitUntilDrained(10000));
  }
  ASSERT_TRUE(collector.WaitForCount(1, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<SyslogMessage> got = Parsed(&collector);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "yes");
  EXPECT_EQ(sink.dropped(), 0u);
}

// A child forked while the parent's messages wait in the queue sends only
// its own, under its own pid; the parent sends its own exactly once.
TEST(RemoteSyslogSinkTest, ForkedChildSendsOnlyItsOwnMessages) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot start the child's sending thread: it refuses new "
                  "threads after a fork of a multi-threaded process";
#endif
  for (int round = 0; round < 3; ++round) {
    const int port = FreePort();
    RemoteSyslogSink sink("tcp://127.0.0.1:" + std::to_string(port));
    ScopedSink attached(&sink);
    for (int i = 0; i < 50; ++i)
      LOG(INFO) << "parent " << i;
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0; i < 20; ++i)
        LOG(INFO) << "child " << i;
      _exit(sink.WaitUntilDrained(20000) && sink.dropped() == 0 ? 0 : 1);
    }
    SyslogCollector collector(SyslogCollector::kTcp, port);
    ASSERT_TRUE(collector.bound());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(sink.WaitUntilDrained(20000));
    ASSERT_TRUE(collector.WaitForCount(70, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::map<std::string, std::string> pid_of;
    for (const SyslogMessage &m : Parsed(&collector)) {
      ASSERT_TRUE(pid_of.emplace(m.text, m.procid).second) << "twice: " << m.text;
    }
    ASSERT_EQ(pid_of.size(), 70u);
    for (int i = 0; i < 50; ++i)
      EXPECT_EQ(pid_of["parent " + std::to_string(i)], std::to_string(getpid()));
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(pid_of["child " + std::to_string(i)], std::to_string(child));
  }
}

// FATAL: the messages before it and the FATAL message itself reach the
// collector before the process ends.
TALVIK_CHILD_MAIN(remote_fatal) {
  RemoteSyslogSink *sink = new RemoteSyslogSink(getenv("COLLECTOR_URL"));
  talvik::AddLogSink(sink);
  const int count = getenv("COUNT") != nullptr ? atoi(getenv("COUNT")) : 2000;
  for (int i = 0; i < count; ++i)
    LOG(INFO) << "before " << i;
  if (getenv("USE_CHECK") != nullptr)
    CHECK_EQ(1, 2) << "the end";
  LOG(FATAL) << "the end";
  return 0;
}

TEST(RemoteSyslogSinkTest, FatalAndFailedCheckDrainTheQueueFirst) {
  for (const bool use_check : {false, true}) {
    SyslogCollector collector(SyslogCollector::kTcp);
    std::vector<std::string> env = {"COLLECTOR_URL=" + collector.url()};
    if (use_check)
      env.push_back("USE_CHECK=1");
    const talvik_test::ChildResult child = talvik_test::RunChild("remote_fatal", env);
    ASSERT_TRUE(child.Signaled()) << child.err;
    EXPECT_EQ(child.Signal(), SIGABRT);
    ASSERT_TRUE(collector.WaitForCount(2001, 10000)) << collector.Count();
    const std::vector<SyslogMessage> got = Parsed(&collector);
    for (int i = 0; i < 2000; ++i)
      ASSERT_EQ(got[i].text, "before " + std::to_string(i));
    EXPECT_EQ(got[2000].pri, 10); // user.crit
    EXPECT_NE(got[2000].text.find("the end"), std::string::npos) << got[2000].text;
    if (use_check) {
      EXPECT_NE(got[2000].text.find("Check failed: 1 == 2"), std::string::npos);
    }
  }
}

// With a collector that never reads, the FATAL path waits the drain time
// and no longer.
TEST(RemoteSyslogSinkTest, FatalWaitsNoLongerThanTheDrainTime) {
  SyslogCollector collector(SyslogCollector::kTcp);
  collector.SetReading(false);
  const auto start = std::chrono::steady_clock::now();
  const talvik_test::ChildResult child = talvik_test::RunChild(
      "remote_fatal", {"COLLECTOR_URL=" + collector.url(), "TREL_syslog_remote_drain_ms=300",
                       "TREL_syslog_remote_queue_bytes=16000000", "COUNT=200000"});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(child.Signaled()) << child.err;
  EXPECT_EQ(child.Signal(), SIGABRT);
  // Bounded: the child ends although nothing can drain (a generous bound).
  EXPECT_LT(seconds, 30.0);
}

// The settings attach the sink with no code: from the environment at load
// or assigned before the first message; the level filters.
TALVIK_CHILD_MAIN(remote_configured) {
  if (getenv("SET_IN_CODE") != nullptr) {
    FLAGS_syslog_remote = getenv("SET_IN_CODE");
    FLAGS_syslog_remote_level = talvik::WARNING;
  }
  LOG(INFO) << "info line";
  LOG(WARNING) << "warning line";
  LOG(ERROR) << "error line";
  RemoteSyslogSink *sink = RemoteSyslogSink::Configured();
  printf("configured=%d\n", sink != nullptr);
  if (sink != nullptr)
    printf("url=%s\n", sink->url().c_str());
  return 0; // exit drains the queue
}

TEST(RemoteSyslogSinkTest, SettingsAttachTheSinkWithoutCode) {
  for (const bool in_code : {false, true}) {
    SyslogCollector collector(SyslogCollector::kTcp);
    std::vector<std::string> env;
    if (in_code)
      env = {"TREL_syslog_remote", "SET_IN_CODE=" + collector.url()};
    else
      env = {"TREL_syslog_remote=" + collector.url(), "TREL_syslog_remote_level=1"};
    const talvik_test::ChildResult child = talvik_test::RunChild("remote_configured", env);
    ASSERT_EQ(child.ExitCode(), 0) << child.err;
    EXPECT_EQ(child.out, "configured=1\nurl=" + collector.url() + "\n");
    ASSERT_TRUE(collector.WaitForCount(2, 10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<SyslogMessage> got = Parsed(&collector);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "warning line");
    EXPECT_EQ(got[1].text, "error line");
    EXPECT_EQ(got[0].app_name, "talvik_test_child");
  }
}

TEST(RemoteSyslogSinkTest, UnusableSettingIsReportedOnceAndLoggingGoesOn) {
  const talvik_test::ChildResult child =
      talvik_test::RunChild("remote_configured", {"TREL_syslog_remote=ftp://127.0.0.1:1"});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  EXPECT_EQ(child.out, "configured=0\n");
  const std::string report = "talvik: FLAGS_syslog_remote: ftp://127.0.0.1:1: unknown scheme "
                             "\"ftp\" (use tcp://, udp:// or tls://); nothing is sent there\n";
  ASSERT_NE(child.err.find(report), std::string::npos) << child.err;
  EXPECT_EQ(child.err.find(report), child.err.rfind(report));
  EXPECT_NE(child.err.find("error line"), std::string::npos);
}

// Nothing set: no sink, no thread, and standard error carries only the
// messages themselves.
TEST(RemoteSyslogSinkTest, NothingSetAttachesNothing) {
  const talvik_test::ChildResult child =
      talvik_test::RunChild("remote_configured", {"TREL_syslog_remote", "TREL_logtojournal"});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  EXPECT_EQ(child.out, "configured=0\n");
  EXPECT_EQ(child.err.find("talvik:"), std::string::npos) << child.err;
}

TEST(RemoteSyslogSinkTest, TlsIsRefusedWithoutACertificateAndNothingGoesInTheClear) {
  // A plain TCP listener stands in for a collector whose certificate cannot
  // be checked: the handshake fails and not one byte of a message is sent.
  SyslogCollector collector(SyslogCollector::kTcp);
  FLAGS_syslog_remote_drain_ms = 0;
  RemoteSyslogSink sink("tls://127.0.0.1:" + std::to_string(collector.port()));
  FLAGS_syslog_remote_drain_ms = 2000;
  if (!sink.ok()) {
    EXPECT_NE(sink.error().find("needs OpenSSL"), std::string::npos) << sink.error();
    GTEST_SKIP() << "this build has no TLS: " << sink.error();
  }
  talvik_test::StderrCapture capture;
  {
    ScopedSink attached(&sink);
    LOG(INFO) << "secret text";
    EXPECT_FALSE(sink.WaitUntilDrained(3000));
  }
  EXPECT_GE(collector.Connections(), 1);
  EXPECT_EQ(collector.Count(), 0u);
  // Only the handshake's bytes arrived: no message text in the clear.
  EXPECT_EQ(collector.Garbage().find("secret"), std::string::npos);
  EXPECT_NE(capture.Text().find("TLS handshake"), std::string::npos) << capture.Text();
}

} // namespace
