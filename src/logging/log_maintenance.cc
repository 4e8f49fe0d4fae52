// The maintenance thread: a queue of cleanups and compressions.

#include "logging/log_maintenance.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "logging/log_cleanup.h"
#include "logging/log_compression.h"
#include "talvik/logging.h"
#include "utilities/utilities.h"

namespace talvik {

namespace {

struct Job {
  bool compress = false;
  std::string dir;                // cleanup
  std::vector<std::string> stems; // cleanup
  std::string path;               // compression
};

// Everything the thread shares with logging threads, per process: a forked
// child leaves its parent's state alone (its lock may have been held by the
// parent's thread at the fork) and makes its own.
struct State {
  State(unsigned fork_generation, State *abandoned)
      : generation(fork_generation), previous(abandoned) {
    pthread_mutex_init(&mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&wake, &attr);
    pthread_condattr_destroy(&attr);
  }

  const unsigned generation;
  State *const previous; // kept reachable, never used again
  pthread_mutex_t mutex;
  pthread_cond_t wake;
  std::deque<Job> jobs;
  std::vector<std::pair<std::string, std::string>> open_files; // (dir, name)
  std::map<std::string, std::vector<std::string>> directories; // for the hourly age pass
  bool running = false;
  bool joining = false; // a StopLogMaintenance call is waiting for the thread
  pthread_t thread;
  std::atomic<bool> stop{false};
};

std::atomic<State *> current_state{nullptr};

// The state of this process, made when missing or inherited through fork.
State *ProcessState() {
  const unsigned generation = trel_internal_namespace_::ForkGeneration();
  State *state = current_state.load(std::memory_order_acquire);
  while (state == nullptr || state->generation != generation) {
    State *fresh = new State(generation, state);
    if (current_state.compare_exchange_strong(state, fresh, std::memory_order_acq_rel))
      return fresh;
    delete fresh;
  }
  return state;
}

RetentionLimits CurrentLimits() {
  RetentionLimits limits;
  limits.max_files = std::max(FLAGS_max_log_files, 0);
  limits.max_age_seconds = static_cast<int64_t>(std::max(FLAGS_max_log_age_hours, 0)) * 3600;
  limits.max_total_bytes = static_cast<int64_t>(std::max(FLAGS_max_log_total_mb, 0)) << 20;
  return limits;
}

std::vector<std::string> OpenNames(State *state, const std::string &dir) {
  std::vector<std::string> names;
  pthread_mutex_lock(&state->mutex);
  for (const auto &file : state->open_files) {
    if (file.first == dir)
      names.push_back(file.second);
  }
  pthread_mutex_unlock(&state->mutex);
  return names;
}

void RunJob(State *state, const Job &job) {
  if (job.compress) {
    CompressLogFile(job.path, state->stop);
    return;
  }
  CleanLogDirectory(
      job.dir, job.stems, [state, &job] { return OpenNames(state, job.dir); }, CurrentLimits(),
      time(nullptr));
}

void *MaintenanceThread(void *arg) {
  State *state = static_cast<State *>(arg);
  pthread_mutex_lock(&state->mutex);
  while (true) {
    if (state->jobs.empty() && !state->stop.load()) {
      if (FLAGS_max_log_age_hours > 0 && !state->directories.empty()) {
        // Files age without any new one being opened: look again hourly.
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += 3600;
        if (pthread_cond_timedwait(&state->wake, &state->mutex, &deadline) == ETIMEDOUT) {
          for (const auto &dir : state->directories) {
            Job job;
            job.dir = dir.first;
            job.stems = dir.second;
            state->jobs.push_back(job);
          }
        }
      } else {
        pthread_cond_wait(&state->wake, &state->mutex);
      }
      continue;
    }
    if (state->jobs.empty())
      break; // stopping, and nothing left
    Job job = std::move(state->jobs.front());
    state->jobs.pop_front();
    // When stopping, cleanups asked for still run (they are quick); a
    // compression is dropped, its original kept.
    if (job.compress && state->stop.load())
      continue;
    pthread_mutex_unlock(&state->mutex);
    RunJob(state, job);
    pthread_mutex_lock(&state->mutex);
  }
  pthread_mutex_unlock(&state->mutex);
  return nullptr;
}

// With state->mutex held.
void StartThreadIfNeeded(State *state) {
  if (state->running)
    return;
  // The thread takes no signal: a host's handlers keep running on its own
  // threads, and a process-directed SIGHUP never lands here.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const int error = pthread_create(&state->thread, nullptr, MaintenanceThread, state);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      fprintf(stderr,
              "talvik: could not start the log maintenance thread: %s; old log files are "
              "neither removed nor compressed\n",
              strerror(error));
    }
    return;
  }
  // Named, so that ps, top and a debugger tell it from the host's threads.
  pthread_setname_np(state->thread, "talvik-maint");
  state->running = true;
}

void Enqueue(Job job) {
  State *state = ProcessState();
  pthread_mutex_lock(&state->mutex);
  bool merged = false;
  if (!job.compress) {
    std::vector<std::string> &known = state->directories[job.dir];
    for (const std::string &stem : job.stems) {
      if (std::find(known.begin(), known.end(), stem) == known.end())
        known.push_back(stem);
    }
    // Many rotations in a burst need one look at the directory, not many.
    for (Job &pending : state->jobs) {
      if (!pending.compress && pending.dir == job.dir) {
        pending.stems = known;
        merged = true;
        break;
      }
    }
    job.stems = known;
  }
  if (!merged)
    state->jobs.push_back(std::move(job));
  StartThreadIfNeeded(state);
  pthread_cond_signal(&state->wake);
  pthread_mutex_unlock(&state->mutex);
}

// At exit the thread is stopped before the settings and locks it reads go.
struct StopAtExit {
  ~StopAtExit() { StopLogMaintenance(); }
} stop_at_exit;

} // namespace

bool RetentionRequested() {
  return FLAGS_max_log_files > 0 || FLAGS_max_log_age_hours > 0 || FLAGS_max_log_total_mb > 0;
}

void NoteLogFileOpening(const std::string &dir, const std::string &name) {
  // Noted whatever the settings: a limit set later must still spare it.
  State *state = ProcessState();
  pthread_mutex_lock(&state->mutex);
  state->open_files.emplace_back(dir, name);
  pthread_mutex_unlock(&state->mutex);
}

void NoteLogFileClosed(const std::string &dir, const std::string &name) {
  State *state = current_state.load(std::memory_order_acquire);
  if (state == nullptr || state->generation != trel_internal_namespace_::ForkGeneration())
    return;
  pthread_mutex_lock(&state->mutex);
  auto &files = state->open_files;
  auto found = std::find(files.begin(), files.end(), std::make_pair(dir, name));
  if (found != files.end())
    files.erase(found);
  pthread_mutex_unlock(&state->mutex);
}

void ScheduleLogCleanup(const std::string &dir, const std::vector<std::string> &stems) {
  if (!RetentionRequested())
    return;
  Job job;
  job.dir = dir;
  job.stems = stems;
  Enqueue(std::move(job));
}

void ScheduleLogCompression(const std::string &path) {
  if (!FLAGS_compress_rotated_logs)
    return;
  if (!LogCompressionAvailable()) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
      fprintf(stderr, "talvik: FLAGS_compress_rotated_logs is set, but this build of talvik has "
                      "no zlib: closed log files stay uncompressed\n");
    }
    return;
  }
  Job job;
  job.compress = true;
  job.path = path;
  Enqueue(std::move(job));
}

void StopLogMaintenance() {
  State *state = current_state.load(std::memory_order_acquire);
  if (state == nullptr || state->generation != trel_internal_namespace_::ForkGeneration())
    return;
  pthread_mutex_lock(&state->mutex);
  // A second caller (exit while another thread shuts down) leaves the join
  // to the first.
  if (!state->running || state->joining) {
    pthread_mutex_unlock(&state->mutex);
    return;
  }
  state->joining = true;
  state->stop.store(true);
  pthread_cond_signal(&state->wake);
  const pthread_t thread = state->thread;
  pthread_mutex_unlock(&state->mutex);
  pthread_join(thread, nullptr);
  pthread_mutex_lock(&state->mutex);
  state->running = false;
  state->joining = false;
  state->stop.store(false);
  state->directories.clear();
  pthread_mutex_unlock(&state->mutex);
}

} // namespace talvik
