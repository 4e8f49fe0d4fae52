// An LD_PRELOAD library for the reliability tests' children: write(2) calls
// to descriptors whose path contains TALVIK_FAULT_PATH are counted, and the
// ones TALVIK_FAULT_PLAN names fail or come back short, as a real file
// system under a signal, a full disk or a failing device would make them.
//
//   TALVIK_FAULT_PLAN=2:EINTR,5-9:SHORT,12:ENOSPC
//
// Kinds: EINTR, EAGAIN, ENOSPC and EIO fail the call with that errno, before
// any byte is written; SHORT writes half the bytes (at least one); STALL
// sleeps 60 s first, as a write to a hung device would. Calls are numbered
// from 1 in the order they reach the shim.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace {

const int kShort = 0;
const int kStall = -2;

struct Fault {
  long first;
  long last;
  int kind; // an errno value, kShort or kStall
};

Fault plan[64];
int plan_size = 0;
const char *target = nullptr;
std::atomic<long> calls{0};

int KindFromName(const char *name, size_t len) {
  static const struct {
    const char *name;
    int kind;
  } kKinds[] = {{"EINTR", EINTR}, {"EAGAIN", EAGAIN}, {"ENOSPC", ENOSPC},
                {"EIO", EIO},     {"SHORT", kShort},  {"STALL", kStall}};
  for (const auto &k : kKinds) {
    if (strlen(k.name) == len && strncmp(k.name, name, len) == 0)
      return k.kind;
  }
  return -1;
}

__attribute__((constructor)) void ReadPlan() {
  target = getenv("TALVIK_FAULT_PATH");
  const char *p = getenv("TALVIK_FAULT_PLAN");
  while (p != nullptr && *p != '\0' && plan_size < 64) {
    char *end;
    Fault f;
    f.first = strtol(p, &end, 10);
    f.last = f.first;
    if (*end == '-')
      f.last = strtol(end + 1, &end, 10);
    if (*end != ':')
      break;
    const char *name = end + 1;
    const size_t len = strcspn(name, ",");
    f.kind = KindFromName(name, len);
    if (f.kind == -1)
      break;
    plan[plan_size++] = f;
    p = name + len;
    if (*p == ',')
      ++p;
  }
}

bool Targeted(int fd) {
  if (target == nullptr || target[0] == '\0')
    return false;
  char link[64];
  char path[4096];
  snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof(path) - 1);
  if (n <= 0)
    return false;
  path[n] = '\0';
  return strstr(path, target) != nullptr;
}

} // namespace

extern "C" ssize_t write(int fd, const void *data, size_t len) {
  if (Targeted(fd)) {
    const long call = calls.fetch_add(1) + 1;
    for (int i = 0; i < plan_size; ++i) {
      if (call < plan[i].first || call > plan[i].last)
        continue;
      if (plan[i].kind == kStall) {
        sleep(60);
      } else if (plan[i].kind != kShort) {
        errno = plan[i].kind;
        return -1;
      } else if (len > 1) {
        len /= 2;
      }
      break;
    }
  }
  return syscall(SYS_write, fd, data, len);
}
