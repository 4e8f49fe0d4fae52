// Log files on disk: names, headers, links, the severity cascade, buffering,
// rotation, fork, host loggers and many threads. Each scenario runs in a
// child that initialises the library with its own log directory.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/lifecycle_util.h"
#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using talvik_test::ListDir;
using talvik_test::ReadFile;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// The node name as the system reports it, for comparison with the host part of a log file's name.
std::string HostName() {
  struct utsname u;
  uname(&u);
  return u.nodename;
}

// The three header lines, joined by the compiler into one pattern. Date and time are matched by
// their digits and the machine by any text that is not empty, so the pattern holds on every host.
// MessageLines counts on the header being exactly these three lines.
const char kHeaderPattern[] =
    R"(Log file created at: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\n)"
    R"(Running on machine: [^\n]+\n)"
    R"(Log line format: \[IWEF\]mmdd hh:mm:ss\.uuuuuu threadid file:line\] msg\n)";

// For use inside children started with LOG_TEST_DIR set: getenv gives null for a missing variable,
// and a std::string must not be built from null.
std::string Dir() { return getenv("LOG_TEST_DIR"); }

// Regular files of `dir` whose names contain `part`.
std::vector<std::string> FilesWith(const std::string &dir, const std::string &part) {
  std::vector<std::string> found;
  for (const std::string &name : ListDir(dir)) {
    // lstat looks at the entry itself, so the links beside the log files are left out even when
    // their names contain the part and they point at a regular file.
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        name.find(part) != std::string::npos) {
      found.push_back(name);
    }
  }
  return found;
}

// Message lines (header lines removed) of a log file.
std::vector<std::string> MessageLines(const std::string &path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  std::string line;
  // Lines are counted, not recognised: the first three are dropped whatever they say, and a file
  // with three lines or fewer gives an empty result.
  int n = 0;
  while (std::getline(in, line)) {
    if (++n > 3)
      lines.push_back(line);
  }
  return lines;
}

// The message without its prefix, which ends at the first "] ". The line must have such a prefix,
// so this does not fit lines logged with FLAGS_log_prefix off.
std::string Text(const std::string &line) { return line.substr(line.find("] ") + 2); }

TALVIK_CHILD_MAIN(cascade) {
  FLAGS_log_dir = Dir();
  // Given a whole path; the test expects file names that start with its last part, "server".
  talvik::InitTalvikLogging("/usr/local/bin/server");
  LOG(INFO) << "info message";
  LOG(WARNING) << "warning message";
  LOG(ERROR) << "error message";
  talvik::FlushLogFiles(talvik::INFO);
  // The file names end in the process id of the child, which the test can learn from this output.
  printf("%d\n", static_cast<int>(getpid()));
  return 0;
}

TEST(LogFileTest, CascadeNamesHeadersAndLinks) {
  ScopedTempDir dir;
  // USER is set so that the user part of the file name is known to be "alice", whoever runs the
  // test.
  const talvik_test::ChildResult child =
      RunChild("cascade", {"LOG_TEST_DIR=" + dir.path(), "USER=alice"});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  // stoi stops at the newline, so turning the number back into text gives the bare digits.
  const std::string pid = std::to_string(std::stoi(child.out));

  // A message is written to the file of its own severity and of each lower one: the error message
  // appears in three files, the info message in one.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"INFO", {"info message", "warning message", "error message"}},
      {"WARNING", {"warning message", "error message"}},
      {"ERROR", {"error message"}}};
  for (const auto &entry : expected) {
    const std::string &severity = entry.first;
    const std::vector<std::string> files = FilesWith(dir.path(), ".log." + severity + ".");
    ASSERT_EQ(files.size(), 1u) << severity;
    // Program, host, user, "log", severity, date and time, and process id, joined by dots.
    // regex_match has to cover the entire name, so an unexpected suffix fails as well.
    EXPECT_TRUE(
        std::regex_match(files[0], std::regex("server\\." + HostName() + "\\.alice\\.log\\." +
                                              severity + "\\.\\d{8}-\\d{6}\\." + pid)))
        << files[0];
    const std::string path = dir.path() + "/" + files[0];
    EXPECT_TRUE(std::regex_search(ReadFile(path), std::regex(std::string("^") + kHeaderPattern)));
    std::vector<std::string> texts;
    for (const std::string &line : MessageLines(path))
      texts.push_back(Text(line));
    EXPECT_EQ(texts, entry.second) << severity;
    // The link beside the file points at it by its bare name.
    char target[4096];
    const ssize_t n =
        readlink((dir.path() + "/server." + severity).c_str(), target, sizeof(target) - 1);
    ASSERT_GT(n, 0) << severity;
    // A bare name keeps the link valid when the directory is moved. readlink does not end the
    // target with a zero, hence the explicit length.
    EXPECT_EQ(std::string(target, static_cast<size_t>(n)), files[0]);
  }
  // Nothing was logged at FATAL, and a file is made at a severity's first write, so there must be
  // none.
  EXPECT_TRUE(FilesWith(dir.path(), ".log.FATAL.").empty());
  // Only the ERROR message reaches standard error, at the default threshold.
  EXPECT_THAT(child.err, testing::HasSubstr("] error message\n"));
  // The warning is in two files, yet it must stay off standard error, which shows that the two
  // outputs are decided separately.
  EXPECT_THAT(child.err, testing::Not(testing::HasSubstr("warning message")));
}

TALVIK_CHILD_MAIN(chosen_base_name) {
  FLAGS_log_link = Dir() + "/links";
  // The directory for the extra links has to exist before the first message, which makes the
  // links.
  mkdir(FLAGS_log_link.c_str(), 0755);
  talvik::InitTalvikLogging("server");
  // The base name is used as given, and the date, time and process id are added to it: "w_"
  // becomes a name such as w_, eight digits, a dash, six digits, a dot and the id.
  talvik::SetLogDestination(talvik::WARNING, (Dir() + "/w_").c_str());
  talvik::SetLogDestination(talvik::INFO, ""); // turns the INFO log off
  LOG(WARNING) << "to chosen name";
  talvik::FlushLogFiles(talvik::INFO);
  return 0;
}

TEST(LogFileTest, ChosenBaseNameAndExtraLinkDirectory) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child =
      RunChild("chosen_base_name", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  const std::vector<std::string> files = FilesWith(dir.path(), "w_");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(w_\d{8}-\d{6}\.\d+)"))) << files[0];
  const std::string full = dir.path() + "/" + files[0];
  // One message, although the WARNING would normally be copied to INFO too; that copy is dropped
  // because INFO has an empty base name.
  EXPECT_EQ(MessageLines(full).size(), 1u);
  char target[4096];
  ssize_t n = readlink((dir.path() + "/links/server.WARNING").c_str(), target, sizeof(target));
  ASSERT_GT(n, 0);
  // In another directory a bare name would lead nowhere, so this link holds the full path.
  EXPECT_EQ(std::string(target, static_cast<size_t>(n)), full);
  n = readlink((dir.path() + "/server.WARNING").c_str(), target, sizeof(target));
  ASSERT_GT(n, 0);
  // The link in the file's own directory keeps the bare name, even with a base name chosen by the
  // host.
  EXPECT_EQ(std::string(target, static_cast<size_t>(n)), files[0]);
  // No INFO file anywhere: its base name is empty.
  EXPECT_TRUE(FilesWith(dir.path(), "INFO").empty());
}

TALVIK_CHILD_MAIN(rotation) {
  FLAGS_log_dir = Dir();
  // The unit is megabytes: 1 stands for 1048576 bytes.
  FLAGS_max_log_size = 1;
  talvik::InitTalvikLogging("rot");
  // A fixed length for every message lets the test recognise a line that was cut or run together
  // with another.
  const std::string filler(200, 'f');
  for (int i = 0; i < 15000; ++i)
    LOG(INFO) << "n=" << i << " " << filler;
  talvik::FlushLogFiles(talvik::INFO);
  return 0;
}

TEST(LogFileTest, RotationAtOneMegabyteLosesNothing) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("rotation", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  const std::vector<std::string> files = FilesWith(dir.path(), ".log.INFO.");
  // About 3.3 MB of messages: several files, all in this one directory,
  // even though they are opened within the same second.
  ASSERT_GE(files.size(), 3u);
  std::vector<int> numbers;
  for (const std::string &name : files) {
    const std::string path = dir.path() + "/" + name;
    const std::string content = ReadFile(path);
    EXPECT_TRUE(std::regex_search(content, std::regex(std::string("^") + kHeaderPattern))) << name;
    for (const std::string &line : MessageLines(path)) {
      const std::string text = Text(line);
      // For "n=12 " and 200 times f, the space is at index 4 and the size is 4 + 1 + 200 = 205,
      // which is the index plus 201.
      ASSERT_EQ(text.size(), text.find(' ') + 201) << "torn line in " << name;
      // Skips "n="; stoi then stops at the space before the filler.
      numbers.push_back(std::stoi(text.substr(2)));
    }
    struct stat st;
    stat(path.c_str(), &st);
    // A file is closed by the first write after it reached the limit.
    EXPECT_LT(st.st_size, 1048576 + 300) << name;
  }
  // The files are not read in the order they were written, so the numbers are sorted first. After
  // that, number i at index i rules out both lost and doubled messages.
  std::sort(numbers.begin(), numbers.end());
  // Fatal to the test, because the loop below indexes up to 14999.
  ASSERT_EQ(numbers.size(), 15000u);
  for (int i = 0; i < 15000; ++i)
    ASSERT_EQ(numbers[i], i);
}

TALVIK_CHILD_MAIN(fork_rotation) {
  FLAGS_log_dir = Dir();
  talvik::InitTalvikLogging("forker");
  // Opens the WARNING file and the INFO file before the fork, so the child inherits both.
  LOG(WARNING) << "parent before fork";
  const pid_t pid = fork();
  if (pid == 0) {
    LOG(INFO) << "child first";
    LOG(WARNING) << "child second";
    // _exit ends the child without flushing stdio buffers, so messages still held there would be
    // lost without this call.
    talvik::FlushLogFiles(talvik::INFO);
    _exit(0);
  }
  int status = 0;
  // Waiting puts the parent's next message after those of the child, which fixes the order of
  // lines in the WARNING file they share.
  waitpid(pid, &status, 0);
  LOG(WARNING) << "parent after fork";
  talvik::FlushLogFiles(talvik::INFO);
  // The parent's id first, then the child's, which the test looks for at the end of file names.
  printf("%d %d\n", static_cast<int>(getpid()), static_cast<int>(pid));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

TEST(LogFileTest, ForkedChildMovesItsFirstWrittenLogToItsOwnPid) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("fork_rotation", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  std::istringstream ids(child.out);
  std::string parent, forked;
  ids >> parent >> forked;
  const std::vector<std::string> child_info = FilesWith(dir.path(), ".log.INFO.");
  std::vector<std::string> with_child_pid;
  for (const std::string &f : ListDir(dir.path())) {
    // Compares the end of the name with a dot and the id: for 123 the last four characters must be
    // ".123". The dot keeps 123 from matching 9123, and the size check keeps the subtraction from
    // going below zero.
    if (f.size() > forked.size() &&
        f.compare(f.size() - forked.size() - 1, std::string::npos, "." + forked) == 0) {
      with_child_pid.push_back(f);
    }
  }
  // The child's first write (INFO) opened a new INFO file with its pid; its
  // WARNING log kept appending to the file inherited from the parent.
  ASSERT_EQ(with_child_pid.size(), 1u);
  // The child's WARNING message is found here too, after its INFO one, since INFO receives the
  // higher severities.
  EXPECT_THAT(with_child_pid[0], testing::HasSubstr(".log.INFO."));
  std::vector<std::string> texts;
  for (const std::string &line : MessageLines(dir.path() + "/" + with_child_pid[0])) {
    texts.push_back(Text(line));
  }
  EXPECT_THAT(texts, testing::ElementsAre("child first", "child second"));
  const std::vector<std::string> warning = FilesWith(dir.path(), ".log.WARNING.");
  ASSERT_EQ(warning.size(), 1u);
  std::vector<std::string> warning_texts;
  for (const std::string &line : MessageLines(dir.path() + "/" + warning[0])) {
    warning_texts.push_back(Text(line));
  }
  // All three lines are in one file named after the parent: the child appended through the
  // inherited descriptor.
  EXPECT_THAT(warning_texts,
              testing::ElementsAre("parent before fork", "child second", "parent after fork"));
}

TALVIK_CHILD_MAIN(fork_at_size_limit) {
  FLAGS_log_dir = Dir();
  FLAGS_max_log_size = 1;
  talvik::InitTalvikLogging("sizefork");
  // Fill the INFO file to its limit, so that the next write rotates by size.
  const std::string filler(1000, 'f');
  // LogSize is asked before each message, so the loop stops as soon as the limit is reached and
  // the rotation is left to the next write. With 1000 characters a message this takes about a
  // thousand rounds.
  while (talvik::base::GetLogger(talvik::INFO)->LogSize() < 1048576)
    LOG(INFO) << filler;
  const pid_t pid = fork();
  if (pid == 0) {
    // Two reasons for a new file meet in this write: the size limit and the changed process id.
    // The file must be opened once and carry the child's id.
    LOG(INFO) << "child after fork";
    talvik::FlushLogFiles(talvik::INFO);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  printf("%d\n", static_cast<int>(pid));
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

TEST(LogFileTest, ChildWhoseFirstWriteRotatesBySizeUsesItsOwnPid) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child =
      RunChild("fork_at_size_limit", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  const std::string forked = "." + std::to_string(std::stoi(child.out));
  int with_child_pid = 0;
  // Files with the parent's id are passed over. The one that ends in the child's id must hold the
  // child's message and nothing from before the fork.
  for (const std::string &name : FilesWith(dir.path(), ".log.INFO.")) {
    if (name.size() > forked.size() &&
        name.compare(name.size() - forked.size(), forked.size(), forked) == 0) {
      ++with_child_pid;
      EXPECT_THAT(MessageLines(dir.path() + "/" + name),
                  testing::ElementsAre(testing::EndsWith("] child after fork")));
    }
  }
  // Zero would mean that the rotation by size kept the parent's id, two that both reasons opened a
  // file.
  EXPECT_EQ(with_child_pid, 1);
}

// Keeps what the library hands to a host's logger, so that the calls can be printed and compared.
// "F:" marks a write that asked for a flush and "B:" one that may be buffered.
class RecordingLogger : public talvik::base::Logger {
public:
  void Write(bool force_flush, time_t, const char *message, int message_len) override {
    // The text is copied with the given length, so nothing here depends on a terminating zero or
    // on the buffer outliving the call.
    writes.push_back((force_flush ? "F:" : "B:") + std::string(message, message_len));
  }
  void Flush() override { ++flushes; }
  uint32_t LogSize() override { return 7; }
  std::vector<std::string> writes;
  int flushes = 0;
};

TALVIK_CHILD_MAIN(host_logger) {
  FLAGS_log_dir = Dir();
  talvik::InitTalvikLogging("hosted");
  RecordingLogger logger;
  // Kept so that the library's own file object can be put back later.
  talvik::base::Logger *const original = talvik::base::GetLogger(talvik::INFO);
  talvik::base::SetLogger(talvik::INFO, &logger);
  if (talvik::base::GetLogger(talvik::INFO) != &logger)
    return 2;
  // Without the prefix a write is just the message and its newline, so the expected output can be
  // spelled out exactly.
  FLAGS_log_prefix = false;
  LOG(INFO) << "one";
  // Its own file is the WARNING one, but the copy for INFO goes to the installed logger, which
  // therefore records two writes.
  LOG(WARNING) << "two";
  talvik::FlushLogFiles(talvik::INFO);
  // The logger is a local object, so it must be out of the registry before this function returns.
  talvik::base::SetLogger(talvik::INFO, original);
  LOG(INFO) << "three";
  // Reaches the file and no longer the recording logger, so its flush count stays at 1.
  talvik::FlushLogFiles(talvik::INFO);
  for (const std::string &w : logger.writes)
    printf("%s", w.c_str());
  printf("flushes=%d\n", logger.flushes);
  return 0;
}

TEST(LogFileTest, HostLoggerReplacesTheFileOfItsSeverity) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("host_logger", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  // INFO writes are buffered at the default buffer level.
  EXPECT_EQ(child.out, "B:one\nB:two\nflushes=1\n");
  const std::vector<std::string> info = FilesWith(dir.path(), ".log.INFO.");
  ASSERT_EQ(info.size(), 1u);
  // The first two messages went to the host's logger instead of a file. The line has no prefix,
  // since FLAGS_log_prefix is still off, and so it is compared whole.
  EXPECT_THAT(MessageLines(dir.path() + "/" + info[0]), testing::ElementsAre("three"));
}

TALVIK_CHILD_MAIN(buffering) {
  FLAGS_log_dir = Dir();
  // An hour, so that no flush for reasons of time can fall within the test and blur what the
  // buffer level does.
  FLAGS_logbufsecs = 3600;
  talvik::InitTalvikLogging("buf");
  LOG(INFO) << "first"; // the first write of a file is always flushed
  LOG(WARNING) << "second";
  // The WARNING log is flushed at once; the INFO copy may wait.
  printf("%zu %zu\n", MessageLines(Dir() + "/buf.WARNING").size(),
         MessageLines(Dir() + "/buf.INFO").size());
  // Brings the INFO copy of "second" to disk, so the count read next goes up from 1 to 2.
  talvik::FlushLogFiles(talvik::INFO);
  printf("%zu\n", MessageLines(Dir() + "/buf.INFO").size());
  return 0;
}

TEST(LogFileTest, BufferingFollowsBufferLevel) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("buffering", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  // First line: "second" in the WARNING file and "first" in the INFO file. Second line: both
  // messages in the INFO file after the explicit flush.
  EXPECT_EQ(child.out, "1 1\n2\n");
}

// FLAGS_logbufsecs from LOG_TEST_BUFSECS; LOG_TEST_PAUSE_MS between the first
// and the second message. Prints the INFO lines on disk after each message.
TALVIK_CHILD_MAIN(flush_by_time) {
  FLAGS_log_dir = Dir();
  FLAGS_logbufsecs = atoi(getenv("LOG_TEST_BUFSECS"));
  talvik::InitTalvikLogging("tick");
  const int pause_ms = atoi(getenv("LOG_TEST_PAUSE_MS"));
  for (int i = 1; i <= 3; ++i) {
    LOG(INFO) << "message " << i;
    // Reads the file through its link while the process still runs, so it counts what has left the
    // buffer and not what was logged.
    printf("%zu", MessageLines(Dir() + "/tick.INFO").size());
    // The pause comes after the first message alone, so the third follows directly on the second.
    if (i == 1 && pause_ms > 0)
      usleep(static_cast<useconds_t>(pause_ms) * 1000);
  }
  printf("\n");
  return 0;
}

// The settings are kept as text because they are handed to the child in environment variables.
struct FlushByTimeCase {
  const char *name;
  const char *bufsecs;
  const char *pause_ms;
  const char *lines_after_each; // INFO lines on disk after messages 1, 2, 3
};

class FlushByTimeTest : public testing::TestWithParam<FlushByTimeCase> {};

// The first write is flushed; later ones once FLAGS_logbufsecs have passed
// since the last flush, as told by each message's own time.
TEST_P(FlushByTimeTest, MessagesReachTheFileWhenTheirTimeIsDue) {
  const FlushByTimeCase &c = GetParam();
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild(
      "flush_by_time", {"LOG_TEST_DIR=" + dir.path(), std::string("LOG_TEST_BUFSECS=") + c.bufsecs,
                        std::string("LOG_TEST_PAUSE_MS=") + c.pause_ms});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  // One digit for each message. With an interval of 1 s and a pause of 1200 ms: 1 for the first
  // write, 2 because the second is due and is flushed, and 2 again because the third comes right
  // after that flush.
  EXPECT_EQ(child.out, std::string(c.lines_after_each) + "\n");
}

// The last argument makes each case's name part of the test's name, so the names must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FlushByTimeTest,
    testing::Values(FlushByTimeCase{"EverySecondsZeroFlushesEachMessage", "0", "0", "123"},
                    FlushByTimeCase{"LongIntervalKeepsLaterMessagesBuffered", "3600", "0", "111"},
                    // The second message comes after the interval; the third,
                    // right after that flush, waits again.
                    FlushByTimeCase{"MessageAfterTheIntervalFlushes", "1", "1200", "122"}),
    [](const testing::TestParamInfo<FlushByTimeCase> &info) { return info.param.name; });

// A host that holds the registry's own file object (from base::GetLogger)
// may write to it while messages go to the same object: every line whole.
TALVIK_CHILD_MAIN(host_beside_messages) {
  FLAGS_log_dir = Dir();
  talvik::InitTalvikLogging("beside");
  talvik::base::Logger *const file = talvik::base::GetLogger(talvik::INFO);
  const int kEach = 20000;
  std::thread host([file] {
    for (int i = 0; i < kEach; ++i) {
      const std::string line = "host " + std::to_string(i) + "\n";
      // Goes straight to the file object, past the prefix and the locking done for a message, so
      // the object itself has to keep the two writers apart. The line brings its own newline, and
      // force_flush is off so that both writers share the buffer.
      file->Write(false, time(nullptr), line.data(), static_cast<int>(line.size()));
    }
  });
  for (int i = 0; i < kEach; ++i)
    LOG(INFO) << "message " << i;
  // The flush below must come after the last line of the host thread, or part of its output could
  // still be on its way.
  host.join();
  talvik::FlushLogFiles(talvik::INFO);
  return 0;
}

TEST(LogFileTest, HostWritingTheRegistryFileBesideMessagesLosesNothing) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child =
      RunChild("host_beside_messages", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  const std::vector<std::string> lines = MessageLines(dir.path() + "/beside.INFO");
  const std::regex message(
      R"(I\d{4} \d\d:\d\d:\d\d\.\d{6} +\d+ log_file_test\.cc:\d+\] message (\d+))");
  const std::regex host(R"(host (\d+))");
  // Each writer has its own counter. How the two mix is left open, but within one writer the
  // numbers must follow each other without a gap or a repeat.
  int next_message = 0, next_host = 0;
  for (const std::string &line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, message)) {
      ASSERT_EQ(std::stoi(m[1]), next_message++) << line;
    } else {
      // A line that is neither a whole message nor a whole host line was torn or merged, and fails
      // here.
      ASSERT_TRUE(std::regex_match(line, m, host)) << line;
      ASSERT_EQ(std::stoi(m[1]), next_host++) << line;
    }
  }
  // Catches lines missing at the end, which the running comparison cannot see.
  EXPECT_EQ(next_message, 20000);
  EXPECT_EQ(next_host, 20000);
}

TALVIK_CHILD_MAIN(open_failure) {
  // This directory is not made, so every attempt to open the file fails with ENOENT.
  FLAGS_log_dir = Dir() + "/missing";
  talvik::InitTalvikLogging("nodir");
  for (int i = 1; i <= 33; ++i) {
    LOG(INFO) << "attempt " << i;
    // A marker after each message shows in the captured output which write a report belongs to.
    fprintf(stderr, "<%d>", i);
  }
  return 0;
}

TEST(LogFileTest, FailedOpenIsReportedAndRetriedEvery32Writes) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("open_failure", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  const std::regex report(
      R"(Could not create logging file: No such file or directory\nCOULD NOT CREATE A LOGGINGFILE \d{8}-\d{6}\.\d+!)");
  // What comes before <1> was printed by the first write, which must try to open the file and
  // report the failure.
  const std::string before_first = child.err.substr(0, child.err.find("<1>"));
  const std::string between = child.err.substr(child.err.find("<1>"), child.err.find("<32>"));
  // What follows <32> belongs to write 33. The first write tries, the next 32 count towards the
  // retry, and 1 + 32 = 33 is where the second report is due.
  const std::string last = child.err.substr(child.err.find("<32>"));
  EXPECT_TRUE(std::regex_search(before_first, report)) << child.err;
  EXPECT_FALSE(std::regex_search(between, report)) << child.err;
  EXPECT_TRUE(std::regex_search(last, report)) << child.err;
  // A failed open must leave nothing behind: no directory, no file and no link.
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

// Collects the text of every message it is sent. Send can be called from several threads, so the
// mutex guards the vector.
class CountingSink : public talvik::LogSink {
public:
  void Send(talvik::LogSeverity, const char *, const char *, int, const struct ::tm *,
            const char *message, size_t message_len) override {
    std::lock_guard<std::mutex> l(mu);
    // Builds a string of its own from pointer and length, so the text stays valid after the call.
    texts.emplace_back(message, message_len);
  }
  std::mutex mu;
  std::vector<std::string> texts;
};

TALVIK_CHILD_MAIN(many_threads) {
  FLAGS_log_dir = Dir();
  talvik::InitTalvikLogging("threads");
  CountingSink sink;
  talvik::AddLogSink(&sink);
  const int kThreads = 8, kMessages = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop goes on changing it while the threads run; the
    // constant kMessages needs no capture.
    threads.emplace_back([t] {
      for (int i = 0; i < kMessages; ++i)
        LOG(INFO) << "t" << t << " m" << i << " end";
    });
  }
  // After the joins no thread logs any more, so the sink's texts can be read below without its
  // mutex.
  for (std::thread &t : threads)
    t.join();
  talvik::FlushLogFiles(talvik::INFO);
  // The sink is a local object and must be taken out before it is destroyed.
  talvik::RemoveLogSink(&sink);
  printf("%lld %zu\n", static_cast<long long>(talvik::LogMessage::num_messages(talvik::INFO)),
         sink.texts.size());
  // A set drops repeats, so 160000 unique texts among 160000 sent ones means that no message came
  // twice.
  std::set<std::string> unique(sink.texts.begin(), sink.texts.end());
  printf("%zu\n", unique.size());
  return 0;
}

TEST(LogFileTest, ManyThreadsLoseAndDoubleNothing) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("many_threads", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  // 8 threads with 20000 messages each make 160000: as counted by the library, as received by the
  // sink, and as distinct texts.
  EXPECT_EQ(child.out, "160000 160000\n160000\n");
  const std::vector<std::string> files = FilesWith(dir.path(), ".log.INFO.");
  ASSERT_EQ(files.size(), 1u);
  std::set<std::string> seen;
  // Must cover the line from the severity letter to "end", so two messages mixed into one line do
  // not match. One digit is enough for the thread, as these run from 0 to 7.
  const std::regex whole(
      R"(I\d{4} \d\d:\d\d:\d\d\.\d{6} +\d+ log_file_test\.cc:\d+\] t\d m\d+ end)");
  for (const std::string &line : MessageLines(dir.path() + "/" + files[0])) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
    // insert reports false for a text already seen. Thread and message number make every text
    // unique, so that would be a doubled line.
    EXPECT_TRUE(seen.insert(Text(line)).second) << "doubled: " << line;
  }
  EXPECT_EQ(seen.size(), 160000u);
}

TALVIK_CHILD_MAIN(shutdown_and_again) {
  FLAGS_log_dir = Dir();
  talvik::InitTalvikLogging("again");
  LOG(INFO) << "before shutdown";
  talvik::ShutdownTalvikLogging();
  LOG(INFO) << "while shut down"; // standard error only
  sleep(1);                       // a new file of the same second would get a suffix
  // The same program name again: initialising after a shutdown has to open new files, not write to
  // closed ones.
  talvik::InitTalvikLogging("again");
  LOG(INFO) << "after init";
  talvik::ShutdownTalvikLogging();
  return 0;
}

TEST(LogFileTest, ShutdownClosesFilesAndInitialisationWorksAgain) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child =
      RunChild("shutdown_and_again", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  const std::vector<std::string> files = FilesWith(dir.path(), ".log.INFO.");
  // One file for each initialisation, with one message in each. The message logged in between is
  // in neither and is looked for on standard error.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_THAT(MessageLines(dir.path() + "/" + files[0]).size(), 1u);
  EXPECT_THAT(MessageLines(dir.path() + "/" + files[1]).size(), 1u);
  EXPECT_THAT(child.err, testing::HasSubstr("] while shut down\n"));
}

TALVIK_CHILD_MAIN(to_stderr_only) {
  FLAGS_log_dir = Dir();
  talvik::InitTalvikLogging("stderronly");
  // Called after the initialisation and before the first message, so no file has been opened yet
  // that would remain in the directory.
  talvik::LogToStderr();
  LOG(INFO) << "everything to stderr";
  printf("%d\n", FLAGS_stderrthreshold);
  return 0;
}

TEST(LogFileTest, LogToStderrWritesNoFiles) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("to_stderr_only", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  // The threshold has been lowered to 0, the INFO level, so messages of all severities reach
  // standard error.
  EXPECT_EQ(child.out, "0\n");
  EXPECT_THAT(child.err, testing::HasSubstr("] everything to stderr\n"));
  // An empty directory covers the links as well as the files.
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

TALVIK_CHILD_MAIN(file_mode) {
  // With no umask in the way, the mode found on disk is exactly the one the library asked for.
  umask(0);
  FLAGS_log_dir = Dir();
  // Read as decimal, which is how the test writes it: 0664 travels as "436".
  FLAGS_logfile_mode = atoi(getenv("LOG_TEST_MODE"));
  talvik::InitTalvikLogging("/usr/bin/modeprobe");
  LOG(INFO) << "one line";
  talvik::FlushLogFiles(talvik::INFO);
  return 0;
}

// A value for FLAGS_logfile_mode and the permission bits that the new file must then have.
struct FileModeCase {
  int setting;
  mode_t expected;
};

// Found by GoogleTest through its name and used to describe the case in a failure, in octal, so
// that the modes can be read.
void PrintTo(const FileModeCase &c, std::ostream *os) {
  *os << "setting 0" << std::oct << c.setting << " gives 0" << c.expected;
}

class LogFileModeTest : public testing::TestWithParam<FileModeCase> {};

// Only the permission bits of the setting reach a new file: never set-user-id,
// set-group-id or sticky, whatever value the environment or the host gave.
TEST_P(LogFileModeTest, NewFileGetsOnlyThePermissionBits) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child =
      RunChild("file_mode", {"LOG_TEST_DIR=" + dir.path(),
                             "LOG_TEST_MODE=" + std::to_string(GetParam().setting)});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  const std::vector<std::string> files = FilesWith(dir.path(), ".log.INFO.");
  ASSERT_EQ(files.size(), 1u);
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/" + files[0]).c_str(), &st), 0);
  // The mask 07777 includes the set-user-id, set-group-id and sticky bits, so one that slipped
  // through would make the comparison fail.
  EXPECT_EQ(st.st_mode & 07777, GetParam().expected) << std::oct << (st.st_mode & 07777);
}

// In each case the expected mode is the setting and 0777. 04755 loses the set-user-id bit and
// gives 0755; -1 has all bits set and gives 0777; 010644 has a bit above the mode bits and gives
// 0644.
INSTANTIATE_TEST_SUITE_P(Modes, LogFileModeTest,
                         testing::Values(FileModeCase{0664, 0664}, FileModeCase{0600, 0600},
                                         FileModeCase{07777, 0777}, FileModeCase{-1, 0777},
                                         FileModeCase{04755, 0755}, FileModeCase{02660, 0660},
                                         FileModeCase{01644, 0644}, FileModeCase{010644, 0644}));

} // namespace

// Reopening on request and after an external rename or removal.
namespace {

using lifecycle_test::Env;
using lifecycle_test::RegularFiles;
using lifecycle_test::Texts;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;

// Called in signal context, where locks and allocation are off limits, so ReopenLogFiles may do no
// more than a handler is allowed to.
void OnHangup(int) { talvik::ReopenLogFiles(); }

// Each step moves the current file out of the way, then logs one message:
// a SIGHUP that asks for a reopen, a rename and a removal found by the
// once-a-second check. The paths that GetLogFilePath gave are printed.
TALVIK_CHILD_MAIN(reopen) {
  const std::string dir = Env("LOG_TEST_DIR");
  FLAGS_log_dir = dir;
  FLAGS_logbufsecs = 0;
  talvik::InitTalvikLogging("reopen");
  signal(SIGHUP, OnHangup);
  LOG(INFO) << "before any rotation";
  std::string path = talvik::GetLogFilePath(talvik::INFO);
  // The process keeps its descriptor to the renamed file, so the path changes but the place it
  // writes to does not, until it reopens.
  if (rename(path.c_str(), (dir + "/rotated.1").c_str()) != 0)
    return 2;
  // The handler has finished when raise returns; the next message therefore already sees the
  // request.
  raise(SIGHUP);
  LOG(INFO) << "after the hangup";
  path = talvik::GetLogFilePath(talvik::INFO);
  printf("%s\n", path.c_str());
  if (rename(path.c_str(), (dir + "/rotated.2").c_str()) != 0)
    return 3;
  // No signal this time. Two seconds are more than the interval of the check, so the next message
  // must notice the rename by itself.
  sleep(2);
  LOG(INFO) << "after the rename";
  path = talvik::GetLogFilePath(talvik::INFO);
  printf("%s\n", path.c_str());
  // With its name gone the file disappears once it is closed, and "after the rename" with it.
  if (unlink(path.c_str()) != 0)
    return 4;
  sleep(2);
  LOG(INFO) << "after the removal";
  printf("%s\n", talvik::GetLogFilePath(talvik::INFO).c_str());
  talvik::ShutdownTalvikLogging();
  return 0;
}

TEST(ReopenTest, HangupRenameAndRemovalEachLeadToANewFile) {
  ScopedTempDir dir;
  const talvik_test::ChildResult child = RunChild("reopen", {"LOG_TEST_DIR=" + dir.path()});
  ASSERT_EQ(child.ExitCode(), 0) << child.err;
  // The message logged before the rename and no other: the one after the hangup must not have
  // followed the old descriptor.
  EXPECT_EQ(Texts(dir.path() + "/rotated.1"), std::vector<std::string>{"before any rotation"});
  EXPECT_EQ(Texts(dir.path() + "/rotated.2"), std::vector<std::string>{"after the hangup"});
  std::vector<std::string> paths;
  std::istringstream out(child.out);
  for (std::string line; std::getline(out, line);)
    paths.push_back(line);
  ASSERT_EQ(paths.size(), 3u) << child.out;
  // A new name each time, so a reopened log does not take up the path that was just moved or
  // removed.
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_NE(paths[1], paths[2]);
  EXPECT_EQ(Texts(paths[2]), std::vector<std::string>{"after the removal"});
  // The file removed held "after the rename"; it is gone with it. What is
  // left: the two renamed files and the last one.
  EXPECT_EQ(RegularFiles(dir.path(), ".log.INFO.").size(), 1u);
}

} // namespace
