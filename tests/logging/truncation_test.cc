// Log truncation: which files are cut, what they keep, what is reported, and
// that a file another process keeps appending to loses nothing it must keep.

#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <inttypes.h>
#include <linux/falloc.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using talvik_test::ChildResult;
using talvik_test::ListDir;
using talvik_test::ReadFile;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;
using talvik_test::StderrCapture;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

const long long kMiB = 1 << 20;

// The byte a test file holds at `offset`: position-dependent, so that any
// misplaced or duplicated block shows.
char PatternByte(long long offset) {
  const uint64_t x = static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull;
  return static_cast<char>(x >> 56);
}

std::string Pattern(long long begin, long long end) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(end - begin));
  for (long long i = begin; i < end; ++i)
    bytes += PatternByte(i);
  return bytes;
}

// A file of `size` bytes: all pattern when dense, otherwise a hole followed
// by 2 MiB of pattern at its end (for sizes beyond what is worth writing).
void MakeFile(const std::string &path, long long size, bool dense) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  const long long begin = dense ? 0 : size - 2 * kMiB;
  ASSERT_EQ(0, ftruncate(fd, size)) << strerror(errno);
  const std::string bytes = Pattern(begin, size);
  ASSERT_EQ(static_cast<ssize_t>(bytes.size()), pwrite(fd, bytes.data(), bytes.size(), begin));
  close(fd);
}

long long FileSize(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string ReadRange(const std::string &path, long long begin, long long end) {
  std::string bytes(static_cast<size_t>(end - begin), '\0');
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return "";
  const ssize_t n = pread(fd, &bytes[0], bytes.size(), begin);
  close(fd);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

// Where the filesystem can remove a file's front in place, only whole blocks
// go: a cut file is the original's last `keep` bytes and, unless the cut was
// exact, fewer than one block before them, starting at a block boundary.
void ExpectCutToItsEnd(const std::string &path, long long original_size, long long keep) {
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  const long long block = st.st_blksize;
  const std::string actual = ReadFile(path);
  const long long start = original_size - static_cast<long long>(actual.size());
  EXPECT_LE(start, original_size - keep) << "kept less than asked";
  EXPECT_GT(start, original_size - keep - block) << "kept a block or more beyond what was asked";
  EXPECT_TRUE(start == original_size - keep || start % block == 0)
      << "cut at " << start << ", neither exact nor at a block boundary";
  EXPECT_TRUE(Pattern(start, original_size) == actual) << "not the end of the original";
}

// Whether files in `dir` can lose their front in place.
bool CanCollapse(const std::string &dir) {
  const std::string probe = dir + "/collapse_probe";
  const int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    return false;
  struct stat st;
  const std::string bytes(3 * 65536, 'p');
  const bool ok = fstat(fd, &st) == 0 &&
                  write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  fallocate(fd, FALLOC_FL_COLLAPSE_RANGE, 0, st.st_blksize) == 0;
  close(fd);
  unlink(probe.c_str());
  return ok;
}

// ---------------------------------------------------------------------------
// TruncateLogFile on one path.

enum PathKind { kRegular, kFifo, kCharDevice, kDirectory, kMissing };

struct TruncateCase {
  const char *name;
  PathKind kind;
  long long size;
  long long limit;
  long long keep;
  bool truncated;
  const char *message; // the whole stderr text as a regex, "@" standing for the path
};

const TruncateCase kTruncateCases[] = {
    {"ThreeMiBKeepsItsLastMiB", kRegular, 3 * kMiB, 2 * kMiB, kMiB, true,
     "I[0-9]{4} [0-9:.]+ +[0-9]+ truncation\\.cc:[0-9]+\\] Truncating @ to 1048576 bytes\n"},
    {"PartialLastChunk", kRegular, 100003, 10, 50001, true,
     "I[^\n]*\\] Truncating @ to 50001 bytes\n"},
    {"OneByteOverBoth", kRegular, 4097, 4096, 4096, true,
     "I[^\n]*\\] Truncating @ to 4096 bytes\n"},
    {"NotLargerThanLimit", kRegular, 2 * kMiB, 2 * kMiB, kMiB, false, nullptr},
    {"NotLargerThanKeep", kRegular, 3 * kMiB / 2, kMiB, 2 * kMiB, false, nullptr},
    {"FifoIsLeftAlone", kFifo, 0, -1, -1, false, nullptr},
    {"CharacterDeviceIsLeftAlone", kCharDevice, 0, -1, -1, false, nullptr},
    {"DirectoryCannotBeOpened", kDirectory, 0, 0, 0, false,
     "E[^\n]*\\] Unable to open @: [^\n]+ \\[21\\]\n"},
    {"MissingPathCannotBeOpened", kMissing, 0, 0, 0, false,
     "E[^\n]*\\] Unable to open @: [^\n]+ \\[2\\]\n"},
};

void PrintTo(const TruncateCase &c, std::ostream *os) { *os << c.name; }

std::string ReplaceAll(std::string text, const std::string &from, const std::string &to) {
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

class TruncateLogFileTest : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(TruncateLogFileTest, CutsOnlyRegularFilesBeyondBothSizes) {
  const TruncateCase &c = GetParam();
  ScopedTempDir dir;
  std::string path = dir.path() + "/file";
  switch (c.kind) {
  case kRegular:
    MakeFile(path, c.size, true);
    break;
  case kFifo:
    ASSERT_EQ(0, mkfifo(path.c_str(), 0644));
    break;
  case kCharDevice:
    path = "/dev/null";
    break;
  case kDirectory:
    ASSERT_EQ(0, mkdir(path.c_str(), 0755));
    break;
  case kMissing:
    path = dir.path() + "/missing";
    break;
  }

  std::string err;
  {
    StderrCapture capture;
    talvik::TruncateLogFile(path.c_str(), c.limit, c.keep);
    err = capture.Text();
  }
  // Only the process's first message is preceded by the warning about logging
  // before initialisation.
  const std::string warning = "WARNING: Logging before InitTalvikLogging() is written to STDERR\n";
  if (err.compare(0, warning.size(), warning) == 0)
    err = err.substr(warning.size());
  if (c.message == nullptr) {
    EXPECT_EQ("", err);
  } else {
    EXPECT_THAT(err, MatchesRegex(ReplaceAll(c.message, "@", path)));
  }

  if (c.kind == kRegular && c.truncated) {
    ExpectCutToItsEnd(path, c.size, c.keep);
  } else if (c.kind == kRegular) {
    EXPECT_TRUE(Pattern(0, c.size) == ReadFile(path)) << "content differs from the original";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TruncateLogFileTest, ::testing::ValuesIn(kTruncateCases),
                         [](const ::testing::TestParamInfo<TruncateCase> &info) {
                           return std::string(info.param.name);
                         });

// The file being cut is this process's standard error (O_APPEND, as with a
// shell's >>): the "Truncating" message is appended after the fstat, while the
// copy runs, and must survive because the copy reads until it finds the end.
TEST(TruncateLogFileTest, KeepsWhatIsAppendedWhileCopying) {
  ScopedTempDir dir;
  const std::string path = dir.path() + "/stderr";
  MakeFile(path, 3 * kMiB, true);
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  fflush(stderr);
  const int saved = dup(2);
  dup2(fd, 2);
  close(fd);
  talvik::TruncateLogFile(path.c_str(), 2 * kMiB, kMiB);
  fflush(stderr);
  dup2(saved, 2);
  close(saved);

  const std::string text = ReadFile(path);
  ASSERT_GT(text.size(), static_cast<size_t>(kMiB));
  EXPECT_TRUE(Pattern(2 * kMiB, 3 * kMiB) == text.substr(0, kMiB)) << "not the last MiB";
  EXPECT_THAT(text.substr(kMiB), MatchesRegex("(WARNING: [^\n]*\n)?I[^\n]*\\] Truncating " + path +
                                              " to 1048576 bytes\n"));
}

// ---------------------------------------------------------------------------
// TruncateStdoutStderr in a child whose standard output and error are files.

TALVIK_CHILD_MAIN(truncate_std) {
  const char *const paths[2] = {getenv("TALVIK_TRUNC_OUT"), getenv("TALVIK_TRUNC_ERR")};
  for (int i = 0; i < 2; ++i) {
    if (paths[i] == nullptr)
      continue;
    const int fd = open(paths[i], O_WRONLY | O_APPEND);
    if (fd < 0 || dup2(fd, i + 1) < 0)
      return 2;
    close(fd);
  }
  // Initialised, INFO messages go to the log files only and leave fd 2 alone.
  talvik::InitTalvikLogging("/opt/bin/trunctest");
  talvik::TruncateStdoutStderr();
  talvik::FlushLogFiles(talvik::INFO);
  return 0;
}

struct StdFile {
  long long size; // 0: left as the pipe the child inherits
  bool dense;
  bool truncated;
};

struct StdCase {
  const char *name;
  const char *max_log_size;
  StdFile out;
  StdFile err;
};

const StdCase kStdCases[] = {
    {"ZeroMeansOneMiB", "0", {kMiB + 100, true, true}, {kMiB, true, false}},
    {"LimitInMiB", "2", {kMiB + 100, true, false}, {2 * kMiB + 1, true, true}},
    {"LimitBeyond32Bits", "4096", {4095 * kMiB, false, false}, {4097 * kMiB, false, true}},
    {"PipesAreLeftAlone", "0", {0, true, false}, {0, true, false}},
};

void PrintTo(const StdCase &c, std::ostream *os) { *os << c.name; }

class TruncateStdoutStderrTest : public ::testing::TestWithParam<StdCase> {};

TEST_P(TruncateStdoutStderrTest, UsesMaxLogSizeAsLimit) {
  const StdCase &c = GetParam();
  ScopedTempDir dir;
  const std::string logs = dir.path() + "/logs";
  ASSERT_EQ(0, mkdir(logs.c_str(), 0755));
  std::vector<std::string> env = {"TREL_max_log_size=" + std::string(c.max_log_size),
                                  "TREL_log_dir=" + logs,
                                  "TREL_logtostderr",
                                  "TALVIK_LOGTOSTDERR",
                                  "TREL_alsologtostderr",
                                  "TALVIK_ALSOLOGTOSTDERR",
                                  "TALVIK_TRUNC_OUT",
                                  "TALVIK_TRUNC_ERR"};
  const StdFile *files[2] = {&c.out, &c.err};
  const char *const names[2] = {"out", "err"};
  const char *const vars[2] = {"TALVIK_TRUNC_OUT=", "TALVIK_TRUNC_ERR="};
  for (int i = 0; i < 2; ++i) {
    if (files[i]->size == 0)
      continue;
    MakeFile(dir.path() + "/" + names[i], files[i]->size, files[i]->dense);
    env.push_back(vars[i] + dir.path() + "/" + names[i]);
  }

  const ChildResult child = RunChild("truncate_std", env);
  ASSERT_EQ(0, child.ExitCode()) << child.err;

  std::string log_text;
  for (const std::string &name : ListDir(logs))
    log_text += ReadFile(logs + "/" + name);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const StdFile &f = *files[i];
    const std::string message =
        "] Truncating /proc/self/fd/" + std::to_string(i + 1) + " to 1048576 bytes\n";
    if (!f.truncated) {
      EXPECT_THAT(log_text, Not(HasSubstr(message)));
    } else {
      EXPECT_THAT(log_text, HasSubstr(message));
    }
    if (f.size == 0)
      continue;
    const std::string path = dir.path() + "/" + names[i];
    if (f.truncated) {
      ExpectCutToItsEnd(path, f.size, kMiB);
    } else {
      EXPECT_EQ(f.size, FileSize(path));
      EXPECT_TRUE(Pattern(f.size - kMiB, f.size) == ReadRange(path, f.size - kMiB, f.size));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TruncateStdoutStderrTest, ::testing::ValuesIn(kStdCases),
                         [](const ::testing::TestParamInfo<StdCase> &info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// A file that another process appends to while it is cut.
//
// The writer appends numbered fixed-width records, one write(2) each, to an
// O_APPEND descriptor; 32 divides the block size, so no record straddles a
// block and a reader never sees part of one. Every record wholly written
// before TruncateLogFile was called has a number up to `last_before`.
//
// Where the filesystem removes the front in place, nothing appended can be
// lost: the file must read as one contiguous run of records from some k,
// at least 1 MiB of them, ending at or after last_before, with k no older
// than the last MiB (and less than a block) at the call.
//
// Elsewhere the tail is copied to the front and the file shortened; appends
// between the copy's last read and the shortening are cut, appends after it
// follow at the new end. There the file may show one gap after that first
// run, and the records lost in it are counted.

const size_t kRecordSize = 32;

uint32_t RecordCheck(uint64_t n) {
  return static_cast<uint32_t>((n * 2654435761u) ^ (n >> 5)) % 1000000000u;
}

std::string Record(uint64_t n) {
  char buf[kRecordSize + 1];
  snprintf(buf, sizeof(buf), "%020" PRIu64 ":%010" PRIu32 "\n", n, RecordCheck(n));
  return std::string(buf, kRecordSize);
}

// The record's number, or -1 when the bytes are not an intact record.
long long ParseRecord(const char *p) {
  if (p[20] != ':' || p[31] != '\n')
    return -1;
  uint64_t n = 0;
  uint64_t check = 0;
  for (int i = 0; i < 20; ++i) {
    if (p[i] < '0' || p[i] > '9')
      return -1;
    n = n * 10 + static_cast<uint64_t>(p[i] - '0');
  }
  for (int i = 21; i < 31; ++i) {
    if (p[i] < '0' || p[i] > '9')
      return -1;
    check = check * 10 + static_cast<uint64_t>(p[i] - '0');
  }
  return check == RecordCheck(n) ? static_cast<long long>(n) : -1;
}

struct FilesystemCase {
  const char *name;
  const char *base; // null: the default temporary directory
};

void PrintTo(const FilesystemCase &c, std::ostream *os) { *os << c.name; }

class TruncateConcurrencyTest : public ::testing::TestWithParam<FilesystemCase> {};

TEST_P(TruncateConcurrencyTest, AppendingWriterLosesNothingWhereTheFilesystemAllows) {
  struct stat base_stat;
  if (GetParam().base != nullptr && stat(GetParam().base, &base_stat) != 0)
    GTEST_SKIP() << GetParam().base << " does not exist here";
  // Each round needs its 3 MiB file and what the writer appends (at most 16 MiB).
  struct statvfs fs;
  if (GetParam().base != nullptr && statvfs(GetParam().base, &fs) == 0 &&
      static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < 48ull << 20)
    GTEST_SKIP() << GetParam().base << " has less than 48 MiB free";
  ScopedTempDir dir = GetParam().base != nullptr ? ScopedTempDir(GetParam().base) : ScopedTempDir();
  const bool in_place = CanCollapse(dir.path());
  RecordProperty("cut_in_place", in_place ? "yes" : "no");
  const long long kLimit = 2 * kMiB;
  const long long kKeep = kMiB;
  const uint64_t kInitialRecords = 3 * kMiB / kRecordSize;
  const int kRounds = 40;
  int rounds_with_appends_kept = 0;
  int rounds_with_loss = 0;
  long long total_lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string path = dir.path() + "/appended" + std::to_string(round);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    std::string initial;
    for (uint64_t n = 0; n < kInitialRecords; ++n)
      initial += Record(n);
    ASSERT_EQ(static_cast<ssize_t>(initial.size()), write(fd, initial.data(), initial.size()));
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    const long long block = st.st_blksize;

    int started[2];
    ASSERT_EQ(0, pipe(started));
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // Bounded whatever happens to the test (the file may be in memory):
      // at most 16 MiB, 60 seconds, and no longer than this process.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      alarm(60);
      close(started[0]);
      for (uint64_t n = kInitialRecords; n < kInitialRecords + (512u << 10); ++n) {
        const std::string record = Record(n);
        if (write(fd, record.data(), kRecordSize) != static_cast<ssize_t>(kRecordSize))
          _exit(1);
        if (n == kInitialRecords + 100 && write(started[1], "x", 1) != 1)
          _exit(1);
      }
      for (;;)
        pause();
    }
    // Also when an assertion below leaves the test early.
    struct KillOnExit {
      pid_t pid;
      ~KillOnExit() {
        if (pid > 0) {
          kill(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
        }
      }
    } writer_guard{writer};
    close(started[1]);
    char byte;
    ASSERT_EQ(1, read(started[0], &byte, 1));
    close(started[0]);

    const long long size_at_call = FileSize(path);
    ASSERT_EQ(0, size_at_call % static_cast<long long>(kRecordSize));
    const long long last_before = size_at_call / static_cast<long long>(kRecordSize) - 1;
    {
      StderrCapture quiet;
      talvik::TruncateLogFile(path.c_str(), kLimit, kKeep);
    }
    kill(writer, SIGKILL);
    int status;
    ASSERT_EQ(writer, waitpid(writer, &status, 0));
    writer_guard.pid = 0;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped writing early";
    close(fd);

    const std::string text = ReadFile(path);
    unlink(path.c_str());
    ASSERT_EQ(0u, text.size() % kRecordSize);
    std::vector<long long> numbers;
    for (size_t off = 0; off < text.size(); off += kRecordSize) {
      numbers.push_back(ParseRecord(text.data() + off));
      ASSERT_GE(numbers.back(), 0) << "corrupt record at offset " << off;
    }
    ASSERT_FALSE(numbers.empty());

    size_t end_a = 1;
    while (end_a < numbers.size() && numbers[end_a] == numbers[end_a - 1] + 1)
      ++end_a;
    const long long first = numbers[0];
    const long long last_a = numbers[end_a - 1];
    EXPECT_GE(static_cast<long long>(end_a * kRecordSize), kKeep) << "kept less than 1 MiB";
    EXPECT_GE(last_a, last_before) << "records written before the call were lost";
    const long long extra = in_place ? block - static_cast<long long>(kRecordSize) : 0;
    EXPECT_GE(first, last_before + 1 - (kKeep + extra) / static_cast<long long>(kRecordSize))
        << "kept records older than the last MiB at the call";
    if (in_place) {
      EXPECT_EQ(end_a, numbers.size())
          << "records " << last_a + 1 << " to " << numbers[end_a] - 1 << " lost";
    }
    for (size_t i = end_a; i < numbers.size(); ++i) {
      ASSERT_GT(numbers[i], i == end_a ? last_a : numbers[i - 1]);
      if (i > end_a) {
        ASSERT_EQ(numbers[i - 1] + 1, numbers[i]) << "second gap at record " << i;
      }
    }
    if (end_a < numbers.size()) {
      total_lost += numbers[end_a] - last_a - 1;
      ++rounds_with_loss;
    }
    if (last_a > last_before || end_a < numbers.size())
      ++rounds_with_appends_kept;
  }
  // The writer must really have been appending while the file was cut.
  EXPECT_GT(rounds_with_appends_kept, 0);
  RecordProperty("rounds", std::to_string(kRounds));
  RecordProperty("rounds_with_loss", std::to_string(rounds_with_loss));
  RecordProperty("records_lost", std::to_string(total_lost));
  printf("%s: cut %s, %d of %d rounds lost records, %lld records in all\n", GetParam().name,
         in_place ? "in place" : "by copying", rounds_with_loss, kRounds, total_lost);
}

INSTANTIATE_TEST_SUITE_P(Filesystems, TruncateConcurrencyTest,
                         ::testing::Values(FilesystemCase{"TemporaryDirectory", nullptr},
                                           FilesystemCase{"Tmpfs", "/dev/shm"}),
                         [](const ::testing::TestParamInfo<FilesystemCase> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
