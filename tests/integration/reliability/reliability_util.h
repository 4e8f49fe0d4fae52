// Helpers shared by the reliability tests: reading rotated log files back
// and judging their lines without regular expressions (the load tests read
// millions of lines, also under the sanitizers).
#ifndef TALVIK_TESTS_RELIABILITY_RELIABILITY_UTIL_H_
#define TALVIK_TESTS_RELIABILITY_RELIABILITY_UTIL_H_

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_util.h"

namespace reliability {

using talvik_test::Env;
using talvik_test::RegularFiles;

inline int EnvInt(const char *name, int fallback) {
  const char *value = getenv(name);
  return value != nullptr && value[0] != '\0' ? atoi(value) : fallback;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The three header lines every log file starts with.
inline bool HasHeader(const std::string &content, size_t *header_end) {
  static const char kFirst[] = "Log file created at: ";
  static const char kSecond[] = "Running on machine: ";
  static const char kThird[] =
      "Log line format: [IWEF]mmdd hh:mm:ss.uuuuuu threadid file:line] msg\n";
  if (content.compare(0, sizeof(kFirst) - 1, kFirst) != 0)
    return false;
  const size_t second = content.find('\n') + 1;
  if (second == 0 || content.compare(second, sizeof(kSecond) - 1, kSecond) != 0)
    return false;
  const size_t third = content.find('\n', second) + 1;
  if (third == 0 || content.compare(third, sizeof(kThird) - 1, kThird) != 0)
    return false;
  *header_end = third + sizeof(kThird) - 1;
  return true;
}

// Checks that `line` (without its newline) is one whole log line of
// `severity` from source file `file`: "Lmmdd hh:mm:ss.uuuuuu tid file:N] ".
// On success `*text` is the message text after the prefix.
inline bool ParseLogLine(const std::string &line, char severity, const std::string &file,
                         std::string *text) {
  // L mmdd ' ' hh:mm:ss.uuuuuu ' '
  static const char kShape[] = "Xdddd dd:dd:dd.dddddd ";
  const size_t shape_len = sizeof(kShape) - 1;
  if (line.size() < shape_len || line[0] != severity)
    return false;
  for (size_t i = 1; i < shape_len; ++i) {
    const char want = kShape[i];
    if (want == 'd' ? !IsDigit(line[i]) : line[i] != want)
      return false;
  }
  size_t p = shape_len;
  while (p < line.size() && line[p] == ' ')
    ++p;
  const size_t tid_start = p;
  while (p < line.size() && IsDigit(line[p]))
    ++p;
  // The thread id takes at least five columns, blank-filled.
  if (p == tid_start || p - shape_len < 5 || p >= line.size() || line[p] != ' ')
    return false;
  ++p;
  if (line.compare(p, file.size(), file) != 0)
    return false;
  p += file.size();
  if (p >= line.size() || line[p] != ':')
    return false;
  ++p;
  const size_t line_start = p;
  while (p < line.size() && IsDigit(line[p]))
    ++p;
  if (p == line_start || line.compare(p, 2, "] ") != 0)
    return false;
  *text = line.substr(p + 2);
  return true;
}

// Splits `content` from `from` into lines; a missing final newline leaves a
// last line that is reported through `*unterminated`.
inline std::vector<std::string> SplitLines(const std::string &content, size_t from,
                                           bool *unterminated) {
  std::vector<std::string> lines;
  *unterminated = false;
  while (from < content.size()) {
    const size_t nl = content.find('\n', from);
    if (nl == std::string::npos) {
      lines.push_back(content.substr(from));
      *unterminated = true;
      break;
    }
    lines.push_back(content.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

inline size_t CountOccurrences(const std::string &haystack, const std::string &needle) {
  size_t count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace reliability

#endif // TALVIK_TESTS_RELIABILITY_RELIABILITY_UTIL_H_
