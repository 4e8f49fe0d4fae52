// Helpers of the log file lifecycle tests: the files of a directory, their
// lines, and the environment that preloads the controlled clock.
#ifndef TALVIK_TESTS_LOGGING_LIFECYCLE_UTIL_H_
#define TALVIK_TESTS_LOGGING_LIFECYCLE_UTIL_H_

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace lifecycle_test {

using talvik_test::Env;
using talvik_test::RegularFiles;

// The lines of a file after its three header lines.
inline std::vector<std::string> MessageLines(const std::string &path) {
  std::vector<std::string> lines;
  std::istringstream in(talvik_test::ReadFile(path));
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (n > 3)
      lines.push_back(line);
  }
  return lines;
}

// The message texts of a log file: its lines after the header, each without
// its prefix.
inline std::vector<std::string> Texts(const std::string &path) {
  std::vector<std::string> texts;
  for (const std::string &line : MessageLines(path))
    texts.push_back(line.substr(line.find("] ") + 2));
  return texts;
}

// "yyyymmdd-hhmmss" of a log file name ("...INFO.20240131-095907.4711").
inline std::string TimeOfName(const std::string &name) {
  const size_t dash = name.rfind('-');
  return dash == std::string::npos || dash < 8 ? "" : name.substr(dash - 8, 15);
}

// The environment of a child whose clock starts at `start` (seconds since
// the epoch) and moves on through AdvanceClock.
inline std::vector<std::string> FakeClockEnv(long long start) {
  std::string asan = Env("ASAN_OPTIONS");
  // The clock is preloaded before the sanitizer's runtime.
  asan = "verify_asan_link_order=0" + (asan.empty() ? "" : ":" + asan);
  return {std::string("LD_PRELOAD=") + TALVIK_FAKE_CLOCK_PATH,
          "TALVIK_FAKE_CLOCK_START=" + std::to_string(start), "ASAN_OPTIONS=" + asan};
}

// In a child started with FakeClockEnv: false when the clock is not there.
inline bool AdvanceClock(long long seconds) {
  typedef void (*Advance)(long long);
  static Advance advance =
      reinterpret_cast<Advance>(dlsym(RTLD_DEFAULT, "talvik_fake_clock_advance"));
  if (advance == nullptr)
    return false;
  advance(seconds);
  return true;
}

} // namespace lifecycle_test

#endif // TALVIK_TESTS_LOGGING_LIFECYCLE_UTIL_H_
