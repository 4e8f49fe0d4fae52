// Statements below FLAGS_minloglevel: tested before anything is built, they
// stream into a failed per-thread stream. Each property is checked against
// the same statement at a level that lets it through.

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

// Keeps only the text of a delivered message. The pointer and length are turned into a std::string
// during the call, so the entries stay valid after Send returns and no terminating NUL is assumed.
class RecordingSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *,
            const char *message, size_t message_len) override {
    texts.emplace_back(message, message_len);
  }
  std::vector<std::string> texts;
};

// A host type whose output operator counts its calls.
struct Traced {
  int *calls;
};
// The count goes up before anything is written, so a call is seen even when the stream has failed
// and the text goes nowhere. Counting through a pointer lets a temporary Traced report to its
// caller.
std::ostream &operator<<(std::ostream &os, const Traced &t) {
  ++*t.calls;
  return os << "traced";
}

// What one statement saw and produced.
struct Probe {
  int evaluations = 0;
  int output_operator_calls = 0;
  RecordingSink sink;
  std::string text = "untouched";
  std::vector<std::string> texts;

  // Returns 1 on the first call. The text "marker 1traced" therefore shows one evaluation; an
  // earlier one would make it "marker 2traced".
  int Next() { return ++evaluations; }
  // The result points into this Probe, which must stay in place until the statement has finished.
  Traced Host() { return Traced{&output_operator_calls}; }
};

struct StatementCase {
  const char *name;
  // Runs the statement once against a fresh Probe.
  std::function<void(Probe *)> run;
  // Where a delivered statement's text shows.
  enum Target { kStderr, kSink, kSinkOnly, kString, kVector } target;
};

// Built once, so a lambda is the same call site in both runs of the test and its occurrence
// counter carries over. The limits allow for that: N is 1 for the EVERY_N forms and 1000000 for
// LOG_FIRST_N, so only the level can hold a statement back. VLOG(1) also needs FLAGS_v at 1, which
// SetUp provides.
const std::vector<StatementCase> &Statements() {
  static const std::vector<StatementCase> cases = {
      {"LOG", [](Probe *p) { LOG(INFO) << "marker " << p->Next() << p->Host(); },
       StatementCase::kStderr},
      {"LOG_IF", [](Probe *p) { LOG_IF(INFO, true) << "marker " << p->Next() << p->Host(); },
       StatementCase::kStderr},
      {"LOG_EVERY_N", [](Probe *p) { LOG_EVERY_N(INFO, 1) << "marker " << p->Next() << p->Host(); },
       StatementCase::kStderr},
      {"LOG_IF_EVERY_N",
       [](Probe *p) { LOG_IF_EVERY_N(INFO, true, 1) << "marker " << p->Next() << p->Host(); },
       StatementCase::kStderr},
      {"LOG_FIRST_N",
       [](Probe *p) { LOG_FIRST_N(INFO, 1000000) << "marker " << p->Next() << p->Host(); },
       StatementCase::kStderr},
      {"PLOG", [](Probe *p) { PLOG(INFO) << "marker " << p->Next() << p->Host(); },
       StatementCase::kStderr},
      {"PLOG_IF", [](Probe *p) { PLOG_IF(INFO, true) << "marker " << p->Next() << p->Host(); },
       StatementCase::kStderr},
      {"PLOG_EVERY_N",
       [](Probe *p) { PLOG_EVERY_N(INFO, 1) << "marker " << p->Next() << p->Host(); },
       StatementCase::kStderr},
      {"VLOG", [](Probe *p) { VLOG(1) << "marker " << p->Next() << p->Host(); },
       StatementCase::kStderr},
      {"LOG_TO_SINK",
       [](Probe *p) { LOG_TO_SINK(&p->sink, INFO) << "marker " << p->Next() << p->Host(); },
       StatementCase::kSink},
      {"LOG_TO_SINK_BUT_NOT_TO_LOGFILE",
       [](Probe *p) {
         LOG_TO_SINK_BUT_NOT_TO_LOGFILE(&p->sink, INFO) << "marker " << p->Next() << p->Host();
       },
       StatementCase::kSinkOnly},
      {"LOG_TO_STRING",
       [](Probe *p) { LOG_TO_STRING(INFO, &p->text) << "marker " << p->Next() << p->Host(); },
       StatementCase::kString},
      {"LOG_STRING",
       [](Probe *p) { LOG_STRING(INFO, &p->texts) << "marker " << p->Next() << p->Host(); },
       StatementCase::kVector},
  };
  return cases;
}

class SuppressedStatementTest : public testing::Test {
protected:
  void SetUp() override { FLAGS_v = 1; }
  // The flags are global to the process, so they are put back here, even after a failed assertion,
  // before another test runs.
  void TearDown() override {
    FLAGS_minloglevel = 0;
    FLAGS_v = 0;
    FLAGS_log_prefix = true;
  }
};

TEST_F(SuppressedStatementTest, EveryFormEvaluatesOnceAndWritesNothingBelowTheLevel) {
  for (const StatementCase &c : Statements()) {
    for (const int level : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + " at FLAGS_minloglevel " + std::to_string(level));
      FLAGS_minloglevel = level;
      Probe probe;
      const int64_t infos = talvik::LogMessage::num_messages(talvik::INFO);
      int errno_after = -1;
      std::string err;
      {
        talvik_test::StderrCapture capture;
        // Set after the capture is built and read back before capture.Text(), so that only the
        // statement itself can change errno in between.
        errno = 7;
        c.run(&probe);
        errno_after = errno;
        err = capture.Text();
      }
      FLAGS_minloglevel = 0;
      // Expected at both levels: operands are evaluated and host operators called even when the
      // text is dropped, so side effects in a statement do not depend on the level.
      EXPECT_EQ(probe.evaluations, 1);
      EXPECT_EQ(probe.output_operator_calls, 1);
      EXPECT_EQ(errno_after, 7);
      const bool delivered = level == 0;
      // The sink-only and vector forms keep their text off stderr. The plain sink and string forms
      // deliver to their target and to stderr as well.
      const bool to_log =
          c.target != StatementCase::kSinkOnly && c.target != StatementCase::kVector;
      // A delivered statement adds one to the INFO count wherever its text went, including the
      // forms that bypass stderr.
      EXPECT_EQ(talvik::LogMessage::num_messages(talvik::INFO), infos + (delivered ? 1 : 0));
      EXPECT_EQ(err.find("marker 1traced") != std::string::npos, delivered && to_log) << err;
      EXPECT_EQ(probe.sink.texts.size(), delivered && (c.target == StatementCase::kSink ||
                                                       c.target == StatementCase::kSinkOnly)
                                             ? 1u
                                             : 0u);
      // The initial "untouched" tells a string that was never assigned apart from one that was
      // assigned empty text.
      EXPECT_EQ(probe.text,
                delivered && c.target == StatementCase::kString ? "marker 1traced" : "untouched");
      EXPECT_EQ(probe.texts.size(), delivered && c.target == StatementCase::kVector ? 1u : 0u);
    }
  }
}

TEST_F(SuppressedStatementTest, ErrnoZeroStaysZero) {
  FLAGS_minloglevel = 1;
  talvik_test::StderrCapture capture;
  errno = 0;
  LOG(INFO) << "dropped " << 1 << 2.5 << std::string("s");
  EXPECT_EQ(errno, 0);
}

// Output operators that revive the failed stream, give it another buffer
// or ask for exceptions: the next statement's stream is failed, quiet and
// writes into nothing again.
struct Reviver {};
std::ostream &operator<<(std::ostream &os, const Reviver &) {
  // Clearing the state makes the rest of the same statement insert into a stream that reports
  // itself good.
  os.clear();
  return os << "revived ";
}
struct Redirector {
  std::stringbuf *buffer;
};
std::ostream &operator<<(std::ostream &os, const Redirector &r) {
  // The order matters. Setting a non-null buffer also clears the error state, so exceptions()
  // finds nothing to report. Called first on a failed stream, exceptions() would throw at once.
  os.rdbuf(r.buffer);
  os.exceptions(std::ios_base::badbit | std::ios_base::failbit);
  return os;
}

TEST_F(SuppressedStatementTest, AHostOperatorCannotReviveTheNextSuppressedStatement) {
  FLAGS_minloglevel = 1;
  std::stringbuf redirected;
  int calls = 0;
  talvik_test::StderrCapture capture;
  LOG(INFO) << Reviver{} << "after " << 1 << 2.5;
  // Nothing follows the redirector here, so text can reach the buffer only if the next statement
  // inherits this one's stream state.
  LOG(INFO) << Redirector{&redirected};
  LOG(INFO) << "next " << 2 << std::string(" statement") << Traced{&calls};
  // Fetches the stream directly after the misuse above, to inspect the state in which it is handed
  // out.
  std::ostream &stream = talvik::log_internal::SuppressedStream();
  EXPECT_TRUE(stream.fail());
  EXPECT_EQ(stream.exceptions(), std::ios_base::goodbit);
  FLAGS_minloglevel = 0;
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(redirected.str(), "");
  EXPECT_THAT(capture.Text(), testing::Not(testing::HasSubstr("revived")));
  EXPECT_THAT(capture.Text(), testing::Not(testing::HasSubstr("after")));
}

// Three counted sites per instantiation; every line names its iteration.
template <int kRun> void CountedSites(int i) {
  // The template argument only separates the instantiations: CountedSites<0> and CountedSites<1>
  // have their own static counters, so the two runs both start counting at one.
  LOG_EVERY_N(INFO, 3) << "i=" << i << " every " << talvik::COUNTER;
  LOG_FIRST_N(INFO, 5) << "i=" << i << " first " << talvik::COUNTER;
  // Only occurrences with a true condition are counted. Odd i from 1 to 9 are numbers 1 to 5, and
  // with N at 2 numbers 1, 3 and 5 are logged, at i = 1, 5 and 9.
  LOG_IF_EVERY_N(INFO, i % 2 == 1, 2) << "i=" << i << " odd " << talvik::COUNTER;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Only the sites' own lines (not the once-per-process warning).
  for (std::string line; std::getline(in, line);) {
    // compare stops at the end of the line, so an empty or one-character line simply does not
    // match.
    if (line.compare(0, 2, "i=") == 0)
      lines.push_back(line);
  }
  return lines;
}

TEST_F(SuppressedStatementTest, CountersAdvanceWhileSuppressed) {
  // Lines() recognises a site's output by its first two characters, which a prefix would displace.
  FLAGS_log_prefix = false;
  std::vector<std::string> plain, suppressed_first;
  {
    talvik_test::StderrCapture capture;
    for (int i = 0; i < 10; ++i)
      CountedSites<0>(i);
    plain = Lines(capture.Text());
  }
  {
    talvik_test::StderrCapture capture;
    for (int i = 0; i < 10; ++i) {
      // Iterations 0 to 3 are suppressed. If the counters stood still meanwhile, i=4 would print
      // "every 1" and "first 1"; the expected output has only "first 5" there, because occurrence
      // 5 is not due at the every-3 site.
      FLAGS_minloglevel = i < 4 ? 1 : 0;
      CountedSites<1>(i);
    }
    FLAGS_minloglevel = 0;
    suppressed_first = Lines(capture.Text());
  }
  std::vector<std::string> expected;
  for (const std::string &line : plain) {
    // stoi stops at the space after the number, so "i=4 first 5" gives 4.
    if (std::stoi(line.substr(2)) >= 4)
      expected.push_back(line);
  }
  EXPECT_THAT(plain, testing::Contains("i=9 every 10"));
  // Spelling the lines out keeps the comparison below from passing on two empty or equally wrong
  // lists.
  EXPECT_THAT(expected, testing::ElementsAre("i=4 first 5", "i=5 odd 3", "i=6 every 7",
                                             "i=9 every 10", "i=9 odd 5"));
  EXPECT_EQ(suppressed_first, expected);
}

// Each thread has its own suppressed stream: output operators that change
// its state on many threads at once do not race (ThreadSanitizer watches).
TEST_F(SuppressedStatementTest, ThreadsShareNoStreamState) {
  FLAGS_minloglevel = 1;
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized. A thread increments only its own element, so
  // the vector itself adds no race.
  std::vector<int> calls(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&calls, t] {
      // One buffer per thread, since a shared one would be a race of the test's own making.
      std::stringbuf unused;
      for (int i = 0; i < 5000; ++i) {
        LOG(INFO) << Traced{&calls[t]} << i << std::hex << i << Reviver{};
        // Leaves exceptions enabled and the buffer replaced, so the next iteration starts from a
        // disturbed stream.
        LOG(INFO) << Redirector{&unused};
      }
    });
  }
  for (std::thread &t : threads)
    t.join();
  FLAGS_minloglevel = 0;
  for (int c : calls)
    EXPECT_EQ(c, 5000);
}

struct FatalCase {
  const char *name;
  void (*run)();
};

void LogFatal() { LOG(FATAL) << "fatal"; }
void FailedCheck() { CHECK(1 == 2) << "check"; }
void FailedCheckEq() { CHECK_EQ(1, 2) << "check_eq"; }
void FailedCheckStreq() { CHECK_STREQ("a", "b"); }
void FailedCheckNotNull() {
  int *null = nullptr;
  CHECK_NOTNULL(null);
}
void FailedPCheck() {
  errno = ENOENT;
  PCHECK(1 == 2) << "pcheck";
}
void LogAtFatal() {
  // volatile keeps the compiler from treating the severity as a constant, so LOG_AT has to decide
  // at run time.
  const volatile int severity = talvik::FATAL;
  LOG_AT(severity) << "fatal at run time";
}
void FailedCheckErr() {
  errno = ENOENT;
  CHECK_ERR(-1);
}

class FatalAtEveryLevelTest : public testing::TestWithParam<FatalCase> {};

// EXPECT_EXIT runs the block in a child process, so neither the changed level nor the abort
// reaches this one and no flag needs restoring. A form that returned instead of aborting would
// fail the test.
TEST_P(FatalAtEveryLevelTest, EndsTheProcess) {
  for (const int level : {0, 1, 2, 3, 4, 1000}) {
    SCOPED_TRACE(level);
    EXPECT_EXIT(
        {
          FLAGS_minloglevel = level;
          GetParam().run();
        },
        testing::KilledBySignal(SIGABRT), "");
  }
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Forms, FatalAtEveryLevelTest,
    testing::Values(FatalCase{"LOG_FATAL", LogFatal}, FatalCase{"CHECK", FailedCheck},
                    FatalCase{"CHECK_EQ", FailedCheckEq},
                    FatalCase{"CHECK_STREQ", FailedCheckStreq},
                    FatalCase{"CHECK_NOTNULL", FailedCheckNotNull},
                    FatalCase{"PCHECK", FailedPCheck}, FatalCase{"CHECK_ERR", FailedCheckErr},
                    FatalCase{"LOG_AT", LogAtFatal}),
    [](const testing::TestParamInfo<FatalCase> &info) { return std::string(info.param.name); });

} // namespace
