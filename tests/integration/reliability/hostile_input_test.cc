// Hostile inputs: garbage in the TREL_ environment variables, verbose-module
// lists of thousands of items with pathological wildcards, messages of a
// megabyte, file names with blanks, quotes, newlines and bytes that are not
// UTF-8, and ten thousand sinks coming and going while other threads log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/reliability/reliability_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"
#include "talvik/raw_logging.h"
#include "talvik/vlog_is_on.h"

namespace {

using reliability::Env;
using reliability::ParseLogLine;
using talvik_test::ChildResult;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// ---------------------------------------------------------------------------
// Settings from garbage environment values.

// Prints the value of the setting named by REL_SETTING: ints in decimal,
// bools as 0/1, strings as their bytes. Then logs, to show the process works.
TALVIK_CHILD_MAIN(print_setting) {
  static const std::map<std::string, const int *> ints = {{"v", &FLAGS_v},
                                                          {"minloglevel", &FLAGS_minloglevel},
                                                          {"logbufsecs", &FLAGS_logbufsecs},
                                                          {"max_log_size", &FLAGS_max_log_size},
                                                          {"logfile_mode", &FLAGS_logfile_mode},
                                                          {"logemaillevel", &FLAGS_logemaillevel}};
  static const std::map<std::string, const bool *> bools = {
      {"logtostderr", &FLAGS_logtostderr},
      {"alsologtostderr", &FLAGS_alsologtostderr},
      {"log_prefix", &FLAGS_log_prefix},
      {"stop_logging_if_full_disk", &FLAGS_stop_logging_if_full_disk}};
  static const std::map<std::string, const std::string *> strings = {
      {"log_dir", &FLAGS_log_dir},
      {"vmodule", &FLAGS_vmodule},
      {"log_backtrace_at", &FLAGS_log_backtrace_at},
      {"alsologtoemail", &FLAGS_alsologtoemail},
      {"log_link", &FLAGS_log_link}};
  const std::string name = Env("REL_SETTING");
  if (ints.count(name) != 0) {
    printf("%d", *ints.at(name));
  } else if (bools.count(name) != 0) {
    printf("%d", *bools.at(name) ? 1 : 0);
  } else if (strings.count(name) != 0) {
    fwrite(strings.at(name)->data(), 1, strings.at(name)->size(), stdout);
  } else {
    return 2;
  }
  fflush(stdout);
  // Whatever the settings say, a message and a verbose test must not crash.
  LOG(ERROR) << "alive";
  if (VLOG_IS_ON(1))
    LOG(ERROR) << "verbose";
  return 0;
}

struct SettingCase {
  const char *setting;
  std::string value;
  std::string expected;
};

std::string Repeat(const std::string &piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// A single environment string may hold 128 KiB; these stay below it.
const size_t kLong = 100000;

std::vector<SettingCase> SettingCases() {
  const std::string not_utf8 = "\xff\xfe\xc0\xaf\xed\xa0\x80\x80";
  return {
      // strtol saturates; the low 32 bits of LONG_MAX are all ones, of LONG_MIN zero.
      {"v", "99999999999999999999999", "-1"},
      {"v", "-99999999999999999999999", "0"},
      {"v", Repeat("7", kLong), "-1"},
      {"max_log_size", "4294967297", "1"},
      {"logbufsecs", not_utf8 + "12", "0"},
      {"minloglevel", " \t\n-3junk" + not_utf8, "-3"},
      {"logfile_mode", "0x1ff", "0"},
      {"logemaillevel", "+2147483648", "-2147483648"},
      {"logtostderr", "\xc3\xa9t\xc3\xa9", "0"},
      {"logtostderr", "y" + not_utf8, "1"},
      {"alsologtostderr", Repeat("T", kLong), "1"},
      {"log_prefix", "\x80" + Repeat("1", 1000), "0"},
      {"stop_logging_if_full_disk", "", "1"},
      // Strings are taken byte for byte, however long and whatever they hold.
      {"log_dir", "/nonexistent/" + not_utf8 + " \"'\n\t", "/nonexistent/" + not_utf8 + " \"'\n\t"},
      {"vmodule", Repeat(not_utf8 + "=*=,=,,", kLong / 16),
       Repeat(not_utf8 + "=*=,=,,", kLong / 16)},
      {"log_backtrace_at", Repeat("x:1", kLong / 3), Repeat("x:1", kLong / 3)},
      {"alsologtoemail", "\x01\x02\x7f" + not_utf8, "\x01\x02\x7f" + not_utf8},
      {"log_link", Repeat(not_utf8, kLong / 8), Repeat(not_utf8, kLong / 8)},
  };
}

TEST(HostileSettingsTest, GarbageEnvironmentValuesParseByTheSettingRulesAndTheProcessRuns) {
  for (const SettingCase &c : SettingCases()) {
    const ChildResult child = RunChild(
        "print_setting",
        {"REL_SETTING=" + std::string(c.setting), "TREL_" + std::string(c.setting) + "=" + c.value},
        120);
    const std::string shown = c.value.size() > 40 ? c.value.substr(0, 40) + "..." : c.value;
    EXPECT_EQ(child.ExitCode(), 0) << c.setting << "=" << shown << "\n"
                                   << child.err.substr(0, 2000);
    EXPECT_TRUE(child.out == c.expected)
        << c.setting << "=" << shown << ": got " << child.out.size() << " bytes, "
        << child.out.substr(0, 40);
    EXPECT_THAT(child.err, testing::HasSubstr("alive")) << c.setting;
  }
}

// ---------------------------------------------------------------------------
// Verbose-module lists: thousands of items, pathological wildcards.

// Each "*a" of the pattern may take any run of the text; tried naively
// against a long run of 'a' that never ends in 'b', the number of ways to
// place eight stars grows with the eighth power of the text's length.
const char kPathological[] = "*a*a*a*a*a*a*a*a*b";

double ThreadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// Matches modules of MODULE_LENGTH characters against a list of thousands
// of items, most of them pathological, and prints the levels found and the
// thread's CPU time (not wall time, which other processes' load inflates).
TALVIK_CHILD_MAIN(vmodule_pathological) {
  const size_t module_length = strtoul(getenv("MODULE_LENGTH"), nullptr, 10);
  std::string list = std::string(kPathological) + "=3";
  for (int i = 0; i < 2000; ++i)
    list += ",*a*a*a*a*a*a*a*a*c" + std::to_string(i) + "=4";
  for (int i = 0; i < 3000; ++i)
    list += ",module_" + std::to_string(i) + "=" + std::to_string(i % 7);
  list += ",*?=9";
  FLAGS_vmodule = list;
  const std::string plain = "src/" + std::string(module_length, 'a') + ".cc";
  const std::string ending_b = "src/" + std::string(module_length, 'a') + "b-inl.h";

  // The first evaluation of a site parses the list, whose cost does not
  // depend on the module's length: done before the clock starts.
  int *site_numbered = &talvik::kLogSiteUninitialized;
  std::vector<int> answers;
  answers.push_back(talvik::InitVLOG3__(&site_numbered, &FLAGS_v, "x/module_2999.cc", 3));
  const double start = ThreadCpuSeconds();
  // A site's first evaluation matches its module; the second uses the cache.
  int *site_plain = &talvik::kLogSiteUninitialized;
  int *site_b = &talvik::kLogSiteUninitialized;
  for (int round = 0; round < 2; ++round) {
    answers.push_back(talvik::InitVLOG3__(&site_plain, &FLAGS_v, plain.c_str(), 9));
    answers.push_back(talvik::InitVLOG3__(&site_b, &FLAGS_v, ending_b.c_str(), 3));
    answers.push_back(talvik::InitVLOG3__(&site_b, &FLAGS_v, ending_b.c_str(), 4));
  }
  answers.push_back(talvik::InitVLOG3__(&site_numbered, &FLAGS_v, "x/module_2999.cc", 3));
  // The argument of SetVLOGLevel is matched against every pattern as well.
  const int before = talvik::SetVLOGLevel(std::string(module_length, 'a').c_str(), 1);
  const double seconds = ThreadCpuSeconds() - start;
  for (int a : answers)
    printf("%d", a);
  printf(" %d %d %d %d\n", *site_plain, *site_b, *site_numbered, before);
  fprintf(stderr, "vmodule of %zu bytes, modules of %zu characters: %.3f s of CPU\n", list.size(),
          module_length, seconds);
  printf("seconds %.6f\n", seconds);
  return 0;
}

TEST(HostileVmoduleTest, ThousandsOfItemsAndPathologicalWildcardsTakeBoundedTime) {
  // Four times the module's length must cost about four times the work:
  // time proportional to pattern times text. A walk that tries every
  // placement of the stars would not answer within the child's 60 s even
  // for the shorter module, and one quadratic in the text would take
  // sixteen times as long.
  const size_t kLengths[] = {125, 500};
  double fastest[2] = {1e9, 1e9};
  for (int repetition = 0; repetition < 2; ++repetition) {
    for (int i = 0; i < 2; ++i) {
      const ChildResult child =
          RunChild("vmodule_pathological", {"MODULE_LENGTH=" + std::to_string(kLengths[i])}, 60);
      ASSERT_EQ(child.ExitCode(), 0)
          << (child.Signaled() ? "killed: no answer in 60 s" : child.err);
      std::istringstream out(child.out);
      std::string answers, word;
      int plain_level, b_level, numbered_level, before;
      double seconds = -1;
      out >> answers >> plain_level >> b_level >> numbered_level >> before >> word >> seconds;
      // The module of only 'a's matches the catch-all "*?" (level 9); the
      // one ending in "b" the first pattern (3); module_2999 its own item
      // (2999 % 7).
      EXPECT_EQ(answers, "11101101");
      EXPECT_EQ(plain_level, 9);
      EXPECT_EQ(b_level, 3);
      EXPECT_EQ(numbered_level, 3);
      EXPECT_EQ(before, 9);
      ASSERT_GT(seconds, 0) << child.out;
      fastest[i] = std::min(fastest[i], seconds);
    }
  }
  // The fastest of two runs each, so that one run slowed by a busy machine
  // does not decide; 4 is the expected ratio (2.5-5.8 seen on a busy
  // machine), 16 a quadratic walk's.
  EXPECT_LT(fastest[1] / fastest[0], 10.0)
      << "CPU seconds for " << kLengths[0] << " and " << kLengths[1]
      << " characters: " << fastest[0] << " and " << fastest[1];
}

// ---------------------------------------------------------------------------
// Messages of a megabyte.

const size_t kMegabyte = 1 << 20;
// The stream keeps 29 998 characters, prefix included; Flush adds the newline.
const size_t kKept = talvik::LogMessage::kMaxLogMessageLen - 2;

class LengthSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *,
            const char *message, size_t message_len) override {
    std::lock_guard<std::mutex> l(mu);
    lengths.insert(message_len);
    if (std::string(message, message_len).find_first_not_of("x", message_len > 20 ? 20 : 0) !=
        std::string::npos)
      ++foreign;
  }
  std::mutex mu;
  std::set<size_t> lengths;
  int foreign = 0;
};

TALVIK_CHILD_MAIN(huge_messages) {
  FLAGS_log_dir = Env("REL_DIR");
  talvik::InitTalvikLogging("huge");
  LengthSink sink;
  talvik::AddLogSink(&sink);
  const std::string megabyte(kMegabyte, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &megabyte] {
      for (int i = 0; i < 50; ++i) {
        // Twenty characters of head, so every message has the same prefix length.
        char head[32];
        snprintf(head, sizeof(head), "t%d i%02d xxxxxxxxxxxxx", t, i);
        LOG(INFO) << std::string(head, 20) << megabyte;
      }
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  LOG(ERROR) << megabyte << megabyte; // to standard error as well
  RAW_LOG(ERROR, "%s", megabyte.c_str());
  talvik::FlushLogFiles(talvik::INFO);
  talvik::RemoveLogSink(&sink);
  for (size_t len : sink.lengths)
    printf("%zu ", len);
  printf("foreign %d count %lld\n", sink.foreign,
         static_cast<long long>(talvik::LogMessage::num_messages(talvik::INFO)));
  return 0;
}

TEST(HostileMessageTest, MegabyteMessagesAreCutAtTheCapacity) {
  ScopedTempDir dir;
  const ChildResult child = RunChild("huge_messages", {"REL_DIR=" + dir.path()}, 300);
  ASSERT_EQ(child.ExitCode(), 0) << child.err.substr(0, 2000);
  const std::vector<std::string> files = reliability::RegularFiles(dir.path(), ".log.INFO.");
  ASSERT_EQ(files.size(), 1u);
  const std::string content = talvik_test::ReadFile(dir.path() + "/" + files[0]);
  size_t body = 0;
  ASSERT_TRUE(reliability::HasHeader(content, &body));
  bool unterminated;
  const std::vector<std::string> lines = reliability::SplitLines(content, body, &unterminated);
  ASSERT_EQ(lines.size(), 201u);
  EXPECT_FALSE(unterminated);
  size_t prefix_length = 0;
  std::set<std::string> heads;
  for (const std::string &line : lines) {
    std::string text;
    ASSERT_TRUE(ParseLogLine(line, line[0], "hostile_input_test.cc", &text)) << line.substr(0, 80);
    EXPECT_EQ(line.size(), kKept) << line.substr(0, 80);
    EXPECT_EQ(text.find_first_not_of('x', line[0] == 'I' ? 20 : 0), std::string::npos);
    if (line[0] == 'I') {
      heads.insert(text.substr(0, 20));
      prefix_length = line.size() - text.size();
    }
  }
  EXPECT_EQ(heads.size(), 200u);
  // The sink gets the kept text without prefix: one length for all.
  const std::string sink_length = std::to_string(kKept - prefix_length);
  EXPECT_THAT(child.out, testing::HasSubstr(sink_length + " "));
  EXPECT_THAT(child.out, testing::HasSubstr("foreign 0 count 200\n"));
  // On standard error: the ERROR line cut likewise, and the raw line's report.
  const std::vector<std::string> err_lines = reliability::SplitLines(child.err, 0, &unterminated);
  size_t cut_error_lines = 0;
  for (const std::string &line : err_lines)
    cut_error_lines += line.size() == kKept && line[0] == 'E';
  EXPECT_EQ(cut_error_lines, 1u);
  EXPECT_THAT(child.err, testing::HasSubstr("] RAW: RAW_LOG ERROR: The Message was too long!\n"));
}

// ---------------------------------------------------------------------------
// File names with unusual characters.

struct NameCase {
  const char *label;
  std::string program;   // argument of InitTalvikLogging
  std::string subdir;    // FLAGS_log_dir below the test directory ("" for none)
  std::string base_name; // SetLogDestination(INFO, dir/base) when not empty
  std::string extension; // SetLogFilenameExtension when not empty
  std::string user;      // USER
};

const std::string kOdd = " 'q\"\n\t\xc3\xa9\xe2\x82\xac\xff\xfe";

std::vector<NameCase> NameCases() {
  return {
      {"program", "/opt/pro gram" + kOdd, "logs", "", "", "alice"},
      {"log_dir", "prog", "sub dir" + kOdd, "", "", "alice"},
      {"base_name", "prog", "logs", "ba se" + kOdd + "_", "", "alice"},
      {"extension", "prog", "logs", "", ".ext" + kOdd, "alice"},
      {"user", "prog", "logs", "", "", "us er" + kOdd},
  };
}

TALVIK_CHILD_MAIN(odd_names) {
  const std::string dir = Env("REL_DIR") + "/" + Env("REL_SUBDIR");
  FLAGS_log_dir = dir;
  static std::string program = Env("REL_PROGRAM");
  talvik::InitTalvikLogging(program.c_str());
  if (!Env("REL_BASE").empty())
    talvik::SetLogDestination(talvik::INFO, (dir + "/" + Env("REL_BASE")).c_str());
  if (!Env("REL_EXT").empty())
    talvik::SetLogFilenameExtension(Env("REL_EXT").c_str());
  LOG(INFO) << "odd name message";
  talvik::FlushLogFiles(talvik::INFO);
  printf("%d", static_cast<int>(getpid()));
  return 0;
}

TEST(HostileNamesTest, FilesAreCreatedWithExactlyTheUnusualNames) {
  for (const NameCase &c : NameCases()) {
    ScopedTempDir dir;
    const std::string log_dir = dir.path() + "/" + c.subdir;
    ASSERT_EQ(mkdir(log_dir.c_str(), 0755), 0) << c.label;
    const ChildResult child =
        RunChild("odd_names",
                 {"REL_DIR=" + dir.path(), "REL_SUBDIR=" + c.subdir, "REL_PROGRAM=" + c.program,
                  "REL_BASE=" + c.base_name, "REL_EXT=" + c.extension, "USER=" + c.user},
                 120);
    ASSERT_EQ(child.ExitCode(), 0) << c.label << "\n" << child.err;
    const std::string pid = child.out;
    std::string expected_stem;
    if (!c.base_name.empty()) {
      expected_stem = c.base_name + c.extension;
    } else {
      const std::string short_name = c.program.substr(c.program.rfind('/') + 1);
      char host[256] = {0};
      gethostname(host, sizeof(host) - 1);
      expected_stem = short_name + "." + host + "." + c.user + ".log.INFO." + c.extension;
    }
    std::vector<std::string> matching;
    for (const std::string &name : reliability::RegularFiles(log_dir, "")) {
      // stem, then yyyymmdd-hhmmss.pid
      const std::string tail = "." + pid;
      if (name.compare(0, expected_stem.size(), expected_stem) == 0 &&
          name.size() == expected_stem.size() + 15 + tail.size() &&
          name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
          name[expected_stem.size() + 8] == '-') {
        matching.push_back(name);
      }
    }
    ASSERT_EQ(matching.size(), 1u) << c.label;
    EXPECT_THAT(talvik_test::ReadFile(log_dir + "/" + matching[0]),
                testing::HasSubstr("] odd name message\n"))
        << c.label;
    if (c.base_name.empty()) {
      // The link beside the file carries the program's short name.
      const std::string short_name = c.program.substr(c.program.rfind('/') + 1);
      char target[4096];
      const ssize_t n =
          readlink((log_dir + "/" + short_name + ".INFO").c_str(), target, sizeof(target));
      ASSERT_GT(n, 0) << c.label;
      EXPECT_EQ(std::string(target, static_cast<size_t>(n)), matching[0]) << c.label;
    }
  }
}

// ---------------------------------------------------------------------------
// Ten thousand sinks added and removed while other threads log.

const int kChurnSinks = 10000;
const int kChurnLoggers = 4;

// Records what it received; a message must arrive whole and at most once.
class RecordingSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *,
            const char *message, size_t message_len) override {
    std::lock_guard<std::mutex> l(mu_);
    int t = -1;
    long n = -1;
    const std::string text(message, message_len);
    if (sscanf(text.c_str(), "churn t%d n%ld", &t, &n) != 2 || t < 0 || t >= kChurnLoggers ||
        text != "churn t" + std::to_string(t) + " n" + std::to_string(n) + " end") {
      ++malformed_;
      return;
    }
    if (!seen_.insert(std::make_pair(t, n)).second)
      ++duplicated_;
  }
  size_t received() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_.size();
  }
  bool HasAll(const std::vector<long> &logged) {
    std::lock_guard<std::mutex> l(mu_);
    size_t expected = 0;
    for (long n : logged)
      expected += static_cast<size_t>(n);
    return seen_.size() == expected;
  }
  int malformed() {
    std::lock_guard<std::mutex> l(mu_);
    return malformed_;
  }
  int duplicated() {
    std::lock_guard<std::mutex> l(mu_);
    return duplicated_;
  }

private:
  std::mutex mu_;
  std::set<std::pair<int, long>> seen_;
  int malformed_ = 0;
  int duplicated_ = 0;
};

TALVIK_CHILD_MAIN(sink_churn) {
  FLAGS_log_dir = Env("REL_DIR");
  talvik::InitTalvikLogging("churn");
  RecordingSink stayer;
  talvik::AddLogSink(&stayer);
  std::atomic<bool> churn_done{false};
  std::vector<long> logged(kChurnLoggers, 0);
  std::vector<std::thread> loggers;
  for (int t = 0; t < kChurnLoggers; ++t) {
    loggers.emplace_back([t, &churn_done, &logged] {
      long n = 0;
      // At least 2000 messages each, and on until the churn is over.
      while (n < 2000 || !churn_done.load())
        LOG(INFO) << "churn t" << t << " n" << n++ << " end";
      logged[t] = n;
    });
  }
  // Up to 64 registered at a time, removed in a scrambled order so that
  // removal keeps moving the last sink into the freed place.
  std::vector<std::unique_ptr<RecordingSink>> all;
  std::vector<RecordingSink *> live;
  size_t received_by_churned = 0;
  int churn_malformed = 0, churn_duplicated = 0;
  for (int k = 0; k < kChurnSinks; ++k) {
    all.emplace_back(new RecordingSink);
    talvik::AddLogSink(all.back().get());
    live.push_back(all.back().get());
    if (live.size() == 64 || k == kChurnSinks - 1) {
      // Let a few messages through while these sinks are registered: back to
      // back, the churn's exclusive holds of the sink lock can keep every
      // logger waiting until it ends.
      const size_t before = stayer.received();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (stayer.received() < before + 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      while (!live.empty()) {
        const size_t victim = (static_cast<size_t>(k) * 7919 + live.size() * 31) % live.size();
        talvik::RemoveLogSink(live[victim]);
        live.erase(live.begin() + static_cast<long>(victim));
      }
      // Removed sinks are never called again: free them now.
      for (std::unique_ptr<RecordingSink> &sink : all) {
        received_by_churned += sink->received();
        churn_malformed += sink->malformed();
        churn_duplicated += sink->duplicated();
      }
      all.clear();
    }
  }
  churn_done.store(true);
  for (std::thread &thread : loggers)
    thread.join();
  talvik::RemoveLogSink(&stayer);
  long total = 0;
  for (long n : logged)
    total += n;
  printf("stayer %s malformed %d duplicated %d\n", stayer.HasAll(logged) ? "complete" : "missing",
         stayer.malformed(), stayer.duplicated());
  printf("churned malformed %d duplicated %d\n", churn_malformed, churn_duplicated);
  printf("count %s\n", talvik::LogMessage::num_messages(talvik::INFO) == total ? "exact" : "wrong");
  // Evidence that the churn overlapped the logging.
  fprintf(stderr, "messages %ld, received by churned sinks %zu\n", total, received_by_churned);
  printf("overlap %s\n", received_by_churned > 0 ? "yes" : "no");
  return 0;
}

TEST(HostileSinksTest, TenThousandSinksComeAndGoWhileThreadsLog) {
  ScopedTempDir dir;
  const ChildResult child = RunChild("sink_churn", {"REL_DIR=" + dir.path()}, 600);
  ASSERT_EQ(child.ExitCode(), 0) << child.err.substr(0, 2000);
  EXPECT_EQ(child.out, "stayer complete malformed 0 duplicated 0\n"
                       "churned malformed 0 duplicated 0\n"
                       "count exact\n"
                       "overlap yes\n")
      << child.err;
}

} // namespace
