// The floor: the same lines with no logging library at all. Each line is
// formatted by hand into a local buffer, with the prefix fields of the
// others (the local time of the current second and the thread id kept per
// thread) and handed to one fwrite, whose FILE lock keeps lines whole. No
// levels beyond one compare, no flush policy, no other output: what a
// logging library's features cost is its time above this one.

#include <stdio.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <charconv>

#include "driver.h"

namespace {

FILE *file;
int level = 0; // the statements are at level 0; 1 suppresses them

// The texts of the length workload are at most this long.
constexpr size_t kMaxLine = 8192 + 128;

struct ThreadCache {
  time_t second = -1;
  char time_text[14]; // "mmdd hh:mm:ss."
  char tid_text[16];  // "%5d "
  int tid_len = 0;
};
thread_local ThreadCache cache;

char *Put(char *p, const char *s, size_t n) {
  memcpy(p, s, n);
  return p + n;
}

char *PutTwo(char *p, int v) {
  *p++ = static_cast<char>('0' + v / 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

// "I" mmdd " " hh:mm:ss.uuuuuu " " thread " workload.cc:" line "] "
char *Prefix(char *p, int line) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  ThreadCache &c = cache;
  if (c.second != tv.tv_sec) {
    struct tm t;
    localtime_r(&tv.tv_sec, &t);
    char *q = PutTwo(PutTwo(c.time_text, t.tm_mon + 1), t.tm_mday);
    *q++ = ' ';
    q = PutTwo(q, t.tm_hour);
    *q++ = ':';
    q = PutTwo(q, t.tm_min);
    *q++ = ':';
    q = PutTwo(q, t.tm_sec);
    *q = '.';
    c.second = tv.tv_sec;
  }
  if (c.tid_len == 0)
    c.tid_len =
        snprintf(c.tid_text, sizeof(c.tid_text), "%5d ", static_cast<int>(syscall(SYS_gettid)));
  *p++ = 'I';
  p = Put(p, c.time_text, sizeof(c.time_text));
  const int usec = static_cast<int>(tv.tv_usec);
  p = PutTwo(PutTwo(PutTwo(p, usec / 10000), usec / 100 % 100), usec % 100);
  *p++ = ' ';
  p = Put(p, c.tid_text, static_cast<size_t>(c.tid_len));
  p = Put(p, "workload.cc:", 12);
  p = std::to_chars(p, p + 12, line).ptr;
  return Put(p, "] ", 2);
}

struct FloorLib {
  static constexpr const char *kName = "floor";
  static constexpr compare::LineForm kLineForm = compare::kPlainLineForm;
  static constexpr int kDisabledVariants = 1;

  static void Init(const std::string &dir, const char *) {
    file = fopen((dir + "/floor.log").c_str(), "w");
    if (file == nullptr) {
      perror("floor.log");
      exit(1);
    }
  }

  static void Request(int64_t i, double ms, const std::string &name) {
    char line[kMaxLine];
    char *const end = line + sizeof(line);
    char *p = Prefix(line, compare::kRequestLine);
    p = Put(p, "request ", 8);
    p = std::to_chars(p, end, i).ptr;
    p = Put(p, " served in ", 11);
    p = std::to_chars(p, end, ms).ptr;
    p = Put(p, " ms by ", 7);
    p = Put(p, name.data(), name.size());
    *p++ = '\n';
    fwrite(line, 1, static_cast<size_t>(p - line), file);
  }

  static void Text(const std::string &text) {
    char line[kMaxLine];
    char *p = Prefix(line, compare::kTextLine);
    p = Put(p, text.data(), std::min(text.size(), kMaxLine - 100));
    *p++ = '\n';
    fwrite(line, 1, static_cast<size_t>(p - line), file);
  }

  static const char *DisabledLabel(int) { return "a level compare"; }

  static void DisableFor(int) { level = 1; }

  template <int V> static void Disabled(int64_t i, double ms, const std::string &name) {
    if (level <= 0)
      Request(i, ms, name);
  }

  static void Flush() { fflush(file); }
  static void Shutdown() { fclose(file); }
  static int Extra(const compare::Args &) { return -1; }
};

} // namespace

int main(int argc, char **argv) { return compare::Run<FloorLib>(argc, argv); }
