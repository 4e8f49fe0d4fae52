// Send methods and standard error: where a flushed message goes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "logging/lifecycle_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

// The arguments of one call to the replaced syslog, with the format already expanded.
struct SyslogCall {
  int priority;
  std::string text;
};
std::vector<SyslogCall> syslog_calls;
// No test clears this list, unlike syslog_calls, so its size counts every openlog call of the
// process.
std::vector<std::string> openlog_idents;

} // namespace

// The test program's own system-log functions stand in for the C library's:
// the library resolves them from the executable, which exports its symbols.
extern "C" void openlog(const char *ident, int option, int facility) {
  // The identifier is copied into a string at once, so the record keeps the name as it was at the
  // call.
  openlog_idents.push_back(std::string(ident) + " " + std::to_string(option) + " " +
                           std::to_string(facility));
}
extern "C" void syslog(int priority, const char *format, ...) {
  // vsnprintf cuts at the buffer's size and still terminates the text, so a message of 4096 bytes
  // or more would be recorded shortened.
  char buf[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  syslog_calls.push_back({priority, buf});
}
// Replaced with an empty function so that all three system-log calls stay inside the test program.
extern "C" void closelog() {}

namespace {

using talvik_test::kBeforeInitWarning;

// Records what it receives; the same sink may be registered several times.
class RecordingSink : public talvik::LogSink {
public:
  explicit RecordingSink(std::string name = "") : name_(std::move(name)) {}
  // A record reads name, severity letter, file, line and text, as in "W send_methods_test.cc:12
  // disk slow". The name is empty unless a test needs to tell sinks apart.
  void Send(talvik::LogSeverity severity, const char *full_filename, const char *base_filename,
            int line, const struct ::tm *tm_time, const char *message,
            size_t message_len) override {
    (void)full_filename;
    (void)tm_time;
    // The lock guards received_ against a reader in another thread; received() takes the same one
    // and returns a copy.
    std::lock_guard<std::mutex> l(mu_);
    // The text is built from pointer and length, so the record shows exactly the bytes the length
    // covers, including whether a final newline was counted.
    received_.push_back(name_ + std::string(talvik::LogSeverityNames[severity]).substr(0, 1) + " " +
                        base_filename + ":" + std::to_string(line) + " " +
                        std::string(message, message_len));
    if (order_ != nullptr)
      order_->push_back(name_);
  }
  void WaitTillSent() override { ++waits_; }

  std::vector<std::string> received() {
    std::lock_guard<std::mutex> l(mu_);
    return received_;
  }
  int waits() const { return waits_; }
  // The vector is borrowed, not owned, and may be shared by several sinks. It must outlive the
  // last message they receive.
  void RecordOrderIn(std::vector<std::string> *order) { order_ = order; }

private:
  std::string name_;
  std::mutex mu_;
  std::vector<std::string> received_;
  std::vector<std::string> *order_ = nullptr;
  std::atomic<int> waits_{0};
};

// The flags are global to the process, so they are put back after each test, even one that stopped
// at a failed assertion, lest they change the output of the next.
class SendMethodsTest : public testing::Test {
protected:
  void TearDown() override {
    FLAGS_log_prefix = true;
    FLAGS_logtostderr = false;
    FLAGS_colorlogtostderr = false;
  }
};

TEST_F(SendMethodsTest, WarningBeforeInitIsWrittenOnceThenMessagesGoToStderr) {
  // Only the first message of a process carries the warning: use a child.
  const talvik_test::ChildResult child = talvik_test::RunChild("log_twice_before_init");
  ASSERT_EQ(child.ExitCode(), 0);
  ASSERT_THAT(child.err, testing::StartsWith(kBeforeInitWarning));
  // The regex must match all that remains after the warning. That proves the warning came once and
  // that nothing else was written besides the two messages.
  EXPECT_THAT(child.err.substr(strlen(kBeforeInitWarning)),
              testing::MatchesRegex("I[^\n]*\\] first\nI[^\n]*\\] second\n"));
  // Both messages reached the sink, so registered sinks work before initialization as well.
  EXPECT_EQ(child.out, "sink got 2\n");
}

// The sink lives on the stack, so it is removed before the function returns and the library is
// left with no pointer to it.
TALVIK_CHILD_MAIN(log_twice_before_init) {
  RecordingSink sink;
  talvik::AddLogSink(&sink);
  LOG(INFO) << "first";
  LOG(INFO) << "second";
  talvik::RemoveLogSink(&sink);
  printf("sink got %zu\n", sink.received().size());
  return 0;
}

TEST_F(SendMethodsTest, SinkGetsBareTextWithoutPrefixOrFinalNewline) {
  RecordingSink sink;
  talvik::AddLogSink(&sink);
  talvik_test::StderrCapture capture;
  // The value is the line of the next statement, so nothing may be inserted between the two, and
  // the ERROR message must stay directly below.
  const int line = __LINE__ + 1;
  LOG(WARNING) << "disk slow";
  LOG(ERROR) << "ends with newline\n";
  talvik::RemoveLogSink(&sink);
  const std::string file = "send_methods_test.cc:";
  EXPECT_THAT(sink.received(),
              testing::ElementsAre("W " + file + std::to_string(line) + " disk slow",
                                   "E " + file + std::to_string(line + 1) + " ends with newline"));
  // One wait for each of the two messages.
  EXPECT_EQ(sink.waits(), 2);
}

// Sinks run from the last registered to the first. Removing one moves the last into its place: 1,
// 2, 3 without 1 becomes 3, 2, which then runs as 2, 3.
TEST_F(SendMethodsTest, SinksRunInReverseOrderAndRemovalMovesTheLast) {
  std::vector<std::string> order;
  RecordingSink s1("1"), s2("2"), s3("3");
  for (RecordingSink *s : {&s1, &s2, &s3}) {
    s->RecordOrderIn(&order);
    talvik::AddLogSink(s);
  }
  talvik_test::StderrCapture capture;
  LOG(INFO) << "a";
  EXPECT_THAT(order, testing::ElementsAre("3", "2", "1"));
  // Cleared so that the second check sees the order of message "b" alone.
  order.clear();
  talvik::RemoveLogSink(&s1); // leaves 3, 2
  LOG(INFO) << "b";
  EXPECT_THAT(order, testing::ElementsAre("2", "3"));
  talvik::RemoveLogSink(&s2);
  talvik::RemoveLogSink(&s3);
  talvik::RemoveLogSink(&s3); // not registered any more: nothing happens
}

// Registration is a list, not a set: two entries give two deliveries, and each removal takes out
// one entry. The count is 2 for "twice", 1 for "once" and 0 for "none".
TEST_F(SendMethodsTest, DuplicateSinkGetsEachMessageTwiceAndIsRemovedOnce) {
  RecordingSink sink;
  talvik::AddLogSink(&sink);
  talvik::AddLogSink(&sink);
  talvik_test::StderrCapture capture;
  LOG(INFO) << "twice";
  talvik::RemoveLogSink(&sink);
  LOG(INFO) << "once";
  talvik::RemoveLogSink(&sink);
  LOG(INFO) << "none";
  EXPECT_EQ(sink.received().size(), 3u);
}

// A statement's own sink either replaces the other outputs or is added to them, depending on the
// macro. So `own` receives both messages, while the registered sink and standard error get just
// the second.
TEST_F(SendMethodsTest, StatementSinkAloneSkipsEveryOtherOutput) {
  RecordingSink registered, own;
  talvik::AddLogSink(&registered);
  talvik_test::StderrCapture capture;
  LOG_TO_SINK_BUT_NOT_TO_LOGFILE(&own, ERROR) << "only to own";
  LOG_TO_SINK(&own, INFO) << "own and log";
  talvik::RemoveLogSink(&registered);
  const std::string err = capture.Text();
  EXPECT_THAT(err, testing::Not(testing::HasSubstr("only to own")));
  EXPECT_THAT(err, testing::HasSubstr("own and log"));
  EXPECT_EQ(own.received().size(), 2u);
  EXPECT_EQ(registered.received().size(), 1u);
  // Registered sinks are waited for after every message, whatever its target.
  EXPECT_EQ(registered.waits(), 2);
  // The statement's own sink is waited for too, once for each message sent to it.
  EXPECT_EQ(own.waits(), 2);
}

// LOG_STRING appends the bare text to the vector and logs nothing, while LOG_TO_STRING overwrites
// the string and logs as well.
TEST_F(SendMethodsTest, VectorAndStringTargets) {
  std::vector<std::string> saved;
  std::string text = "old content";
  talvik_test::StderrCapture capture;
  LOG_STRING(ERROR, &saved) << "kept " << 1;
  // With a null vector there is nowhere to save the text, so the message takes the ordinary path
  // and appears with its prefix.
  LOG_STRING(INFO, nullptr) << "logged instead";
  LOG_TO_STRING(WARNING, &text) << "replaced";
  const std::string err = capture.Text();
  EXPECT_THAT(saved, testing::ElementsAre("kept 1"));
  EXPECT_THAT(err, testing::Not(testing::HasSubstr("kept 1")));
  EXPECT_THAT(err, testing::HasSubstr("] logged instead\n"));
  EXPECT_EQ(text, "replaced");
  EXPECT_THAT(err, testing::HasSubstr("] replaced\n"));
}

TEST_F(SendMethodsTest, SyslogGetsTextAfterPrefixWithPriority) {
  // The recorded calls are shared by the whole process, so earlier ones are dropped before the
  // exact count below.
  syslog_calls.clear();
  talvik_test::StderrCapture capture;
  SYSLOG(ERROR) << "to syslog";
  SYSLOG(WARNING) << "own newline\n";
  // Two entries must exist before they are indexed, hence a check that stops the test.
  ASSERT_EQ(syslog_calls.size(), 2u);
  EXPECT_EQ(syslog_calls[0].priority, LOG_USER | LOG_ERR);
  EXPECT_EQ(syslog_calls[0].text, "to syslog");
  EXPECT_EQ(syslog_calls[1].priority, LOG_USER | LOG_WARNING);
  // The final newline is kept here, whereas a sink gets the text without it.
  EXPECT_EQ(syslog_calls[1].text, "own newline\n");
  // Opened once, with the short name as it was then.
  ASSERT_EQ(openlog_idents.size(), 1u);
  EXPECT_EQ(openlog_idents[0], "UNKNOWN " + std::to_string(LOG_CONS | LOG_NDELAY | LOG_PID) + " " +
                                   std::to_string(LOG_USER));
  // A message for the system log also goes through ordinary logging, here to standard error.
  EXPECT_THAT(capture.Text(), testing::HasSubstr("] to syslog\n"));
}

using lifecycle_test::Env;
using lifecycle_test::Texts;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// A plain recorder without a lock, enough for the child below, which logs from one thread and
// reads the texts afterwards.
class TextSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *,
            const char *message, size_t message_len) override {
    texts.emplace_back(message, message_len);
  }
  std::vector<std::string> texts;
};

// One configuration of outputs (LOG_TEST_CONFIG), then an INFO and a WARNING
// message. Prints the INFO log's texts, then what the sink received.
TALVIK_CHILD_MAIN(outputs) {
  FLAGS_log_dir = Env("LOG_TEST_DIR");
  talvik::InitTalvikLogging("out");
  // The variable must be set, since a std::string cannot be built from a null pointer; the parent
  // passes it in every case.
  const std::string config = getenv("LOG_TEST_CONFIG");
  TextSink sink;
  // A name that matches no branch, such as "files_only", leaves the outputs as initialization set
  // them.
  if (config == "also_to_stderr")
    FLAGS_alsologtostderr = true;
  else if (config == "stderr_threshold_info")
    talvik::SetStderrLogging(talvik::INFO);
  else if (config == "to_stderr")
    FLAGS_logtostderr = true;
  else if (config == "sink")
    talvik::AddLogSink(&sink);
  LOG(INFO) << "info " << 42;
  LOG(WARNING) << "warning " << 1.5;
  // The process reads its own log file while it is still open, so the messages must be flushed to
  // it first. INFO is the lowest severity, which covers both.
  talvik::FlushLogFiles(talvik::INFO);
  if (config == "sink")
    talvik::RemoveLogSink(&sink);
  // The file is reached through the fixed name "out.INFO", made from the name given at
  // initialization, so no time needs to be known.
  for (const std::string &text : Texts(Env("LOG_TEST_DIR") + "/out.INFO"))
    printf("file: %s\n", text.c_str());
  for (const std::string &text : sink.texts)
    printf("sink: %s\n", text.c_str());
  return 0;
}

// Each row names a configuration and says how often the two messages must show up in each place.
struct OutputsCase {
  // The name also becomes the name of the test case, so it may hold just letters, digits and
  // underscores.
  const char *config;
  const char *out;  // the log file's texts, then the sink's
  int stderr_lines; // message lines on standard error
};

class OutputsTest : public testing::TestWithParam<OutputsCase> {};

// Whichever outputs are configured, each gets the message exactly as with
// log files alone.
TEST_P(OutputsTest, EachConfiguredOutputGetsTheMessage) {
  const OutputsCase &c = GetParam();
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild(
      "outputs", {"LOG_TEST_DIR=" + dir.path(), std::string("LOG_TEST_CONFIG=") + c.config});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  // An exact comparison, so a message that is missing, doubled or carries extra text in the file
  // or the sink fails the case.
  EXPECT_EQ(child.out, c.out);
  // The two raw strings join into one pattern: a full prefix with its severity letter, then one of
  // the two texts and the newline. Other output on standard error does not match and is not
  // counted.
  const std::regex line(R"([IW]\d{4} \d\d:\d\d:\d\d\.\d{6} +\d+ send_methods_test\.cc:\d+\] )"
                        R"((info 42|warning 1\.5)\n)");
  int lines = 0;
  for (std::sregex_iterator it(child.err.begin(), child.err.end(), line), end; it != end; ++it)
    ++lines;
  EXPECT_EQ(lines, c.stderr_lines) << child.err;
}

const char kBothInFile[] = "file: info 42\nfile: warning 1.5\n";

// "files_only" expects no lines on standard error, so after initialization even the WARNING stays
// in the files. A threshold of INFO lets both through, hence 2. "to_stderr" expects empty output
// because the messages go to standard error instead of the file, and a sink adds its copies
// without taking any from the file.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputsTest,
    testing::Values(
        OutputsCase{"files_only", kBothInFile, 0}, OutputsCase{"also_to_stderr", kBothInFile, 2},
        OutputsCase{"stderr_threshold_info", kBothInFile, 2}, OutputsCase{"to_stderr", "", 2},
        OutputsCase{"sink", "file: info 42\nfile: warning 1.5\nsink: info 42\nsink: warning 1.5\n",
                    0}),
    [](const testing::TestParamInfo<OutputsCase> &info) { return std::string(info.param.config); });

} // namespace
