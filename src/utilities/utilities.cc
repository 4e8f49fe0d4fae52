// Process support: initialisation state, identity, clock and the crash
// reason. The load-time objects of this unit are defined here, in the order
// of their construction: the stack-trace settings, the process id, the user
// name, the module initializer, then the stack-trace warm-up.

#include <pthread.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "talvik/logging.h"
#include "utilities/environment.h"
#include "utilities/never_destroyed.h"
#include "utilities/stack_dump.h"
#include "utilities/utilities.h"

namespace fLB {
TALVIK_EXPORT bool FLAGS_symbolize_stacktrace =
    talvik::trel_internal_namespace_::BoolFromEnv("TREL_symbolize_stacktrace", true);
TALVIK_EXPORT char FLAGS_nosymbolize_stacktrace;
TALVIK_EXPORT bool FLAGS_symbolize_symtab =
    talvik::trel_internal_namespace_::BoolFromEnv("TREL_symbolize_symtab", false);
TALVIK_EXPORT char FLAGS_nosymbolize_symtab;
TALVIK_EXPORT bool FLAGS_log_frame_modules =
    talvik::trel_internal_namespace_::BoolFromEnv("TREL_log_frame_modules", false);
TALVIK_EXPORT char FLAGS_nolog_frame_modules;
} // namespace fLB

TalvikInitializer::TalvikInitializer(const char *, void_function func) { func(); }

namespace talvik {

namespace {

const char *g_program_invocation_short_name = nullptr;
pthread_t g_main_thread_id;
const trel_internal_namespace_::CrashReason *g_reason = nullptr;

int32_t g_main_thread_pid = getpid();

// Named in every new log file's name, so read by late messages that open
// a file while static objects are destroyed at exit.
::trel_internal_namespace_::NeverDestroyed<std::string> user_name_storage;
std::string &g_my_user_name = user_name_storage.value;

std::atomic<unsigned> g_fork_generation{0};

void CountFork() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

void MyUserNameInitializer() {
  // Not from a privileged process's environment: the name becomes part of
  // log file names.
  const char *user = trel_internal_namespace_::EnvironmentValue("USER");
  if (user != nullptr) {
    g_my_user_name = user;
    return;
  }
  struct passwd pwd;
  struct passwd *result = nullptr;
  char buffer[1024] = {'\0'};
  const uid_t uid = geteuid();
  const int pwuid_res = getpwuid_r(uid, &pwd, buffer, sizeof(buffer), &result);
  if (pwuid_res == 0 && result != nullptr) {
    g_my_user_name = pwd.pw_name;
  } else {
    snprintf(buffer, sizeof(buffer), "uid%d", static_cast<int>(uid));
    g_my_user_name = buffer;
  }
  if (g_my_user_name.empty())
    g_my_user_name = "invalid-user";
}

} // namespace

} // namespace talvik

REGISTER_MODULE_INITIALIZER(utilities, {
  talvik::MyUserNameInitializer();
  // Counted from load on, so that no fork escapes the thread-id and pid caches.
  pthread_atfork(nullptr, nullptr, talvik::CountFork);
})

namespace talvik {

// Last of this unit's load-time objects: captures work from here on.
static StackTraceInit module_initializer;

namespace trel_internal_namespace_ {

bool IsTalvikLoggingInitialized() { return g_program_invocation_short_name != nullptr; }

const char *ProgramInvocationShortName() {
  return g_program_invocation_short_name != nullptr ? g_program_invocation_short_name : "UNKNOWN";
}

bool is_default_thread() {
  if (g_program_invocation_short_name == nullptr)
    return true;
  return pthread_equal(pthread_self(), g_main_thread_id) != 0;
}

void InitTalvikLoggingUtilities(const char *argv0) {
  g_program_invocation_short_name = const_basename(argv0);
  g_main_thread_id = pthread_self();
}

void ShutdownTalvikLoggingUtilities() {
  g_program_invocation_short_name = nullptr;
  closelog();
}

void SetCrashReason(const CrashReason *r) {
  sync_val_compare_and_swap(&g_reason, static_cast<const CrashReason *>(nullptr), r);
}

int32_t GetMainThreadPid() { return g_main_thread_pid; }

bool PidHasChanged() {
  const int32_t pid = getpid();
  if (g_main_thread_pid == pid)
    return false;
  g_main_thread_pid = pid;
  return true;
}

pid_t GetTID() {
  static bool lacks_gettid = false;
  if (!lacks_gettid) {
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    if (tid != -1)
      return tid;
    lacks_gettid = true;
  }
  return static_cast<pid_t>(static_cast<uint32_t>(static_cast<uintptr_t>(pthread_self())));
}

const std::string &MyUserName() { return g_my_user_name; }

const char *const_basename(const char *filepath) {
  const char *base = strrchr(filepath, '/');
  return base != nullptr ? base + 1 : filepath;
}

int64_t CycleClock_Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t UsecToCycles(int64_t usec) { return usec; }

double WallTime_Now() { return static_cast<double>(CycleClock_Now()) * 0.000001; }

unsigned ForkGeneration() { return g_fork_generation.load(std::memory_order_relaxed); }

} // namespace trel_internal_namespace_
} // namespace talvik
