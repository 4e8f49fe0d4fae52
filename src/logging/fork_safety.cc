// fork() in a multi-threaded host: the child starts with a copy of every
// lock in the state it had at the fork, held by threads that do not exist
// in the child. A child forked while another thread was sending a message
// would wait for log_mutex for ever at its first message. So the forking
// thread takes the message path's locks before the fork (pthread_atfork's
// prepare step), which also waits for any write in progress; the parent
// releases them afterwards and the child makes them anew.
//
// Locks, in the library's order: log_mutex, LogDestination::sink_mutex_
// (exclusively; a sink list change in progress completes first),
// fatal_msg_lock, vmodule_lock and runtime_lock, which keeps the C and C++
// runtimes' own locks free at the fork (runtime_lock.h). The file
// objects' own locks are only taken inside log_mutex on the message path,
// so holding log_mutex covers them.
//
// The log files' stdio buffers are flushed while the locks are held: a
// child inherits the buffers, and the child's first write closes the log it
// inherited (a fork moves that log to a file with the child's pid), which
// would write the parent's pending lines into the parent's file a second
// time, besides the parent's own later flush.

#include <pthread.h>
#include <time.h>

#include "logging/fatal_state.h"
#include "logging/log_destination.h"
#include "logging/message_data.h"
#include "logging/runtime_lock.h"
#include "talvik/logging.h"
#include "vmodule.h"

namespace talvik {

namespace {

// Which locks the forking thread took. Per thread: glibc runs the prepare
// handlers of concurrent forks at the same time, and a shared record let a
// second forker clear the first one's, which then never released its locks.
// Each fork's three handlers run on the thread that called fork().
thread_local bool log_mutex_taken = false;
thread_local bool sink_mutex_taken = false;
thread_local bool fatal_msg_lock_taken = false;
thread_local bool runtime_lock_taken = false;

void PauseBriefly(long nanoseconds) {
  struct timespec pause = {0, nanoseconds};
  nanosleep(&pause, nullptr);
}

void PrepareFork() {
  log_mutex_taken = sink_mutex_taken = fatal_msg_lock_taken = runtime_lock_taken = false;
  while (true) {
    // A fork from inside the message path (a sink's Send, a logger's Write)
    // already holds log_mutex: nothing can be taken without deadlocking.
    if (!log_mutex.LockBeforeFork())
      return;
    log_mutex_taken = true;
    if (sink_mutex_shared_holds > 0)
      break;
    // Holders of the sink lock without log_mutex are WaitForSinks calls
    // finishing their messages; with log_mutex held no new ones begin, so
    // they drain. A sink that logs from WaitTillSent would wait for
    // log_mutex here, against the library's lock order: release and retry
    // rather than deadlock.
    for (int attempt = 0; attempt < 500 && !sink_mutex_taken; ++attempt) {
      sink_mutex_taken = LogDestination::sink_mutex_.TryLockBeforeFork();
      if (!sink_mutex_taken)
        PauseBriefly(20000);
    }
    if (sink_mutex_taken)
      break;
    log_mutex.Unlock();
    log_mutex_taken = false;
    PauseBriefly(1000000);
  }
  // Held only around the choice of a fatal record, never while waiting.
  fatal_msg_lock_taken = fatal_msg_lock.LockBeforeFork();
  // Never held while another lock is taken; a verbose site may be tested
  // with log_mutex held (the mail path), so it comes after log_mutex.
  trel_internal_namespace_::LockVModuleBeforeFork();
  // A leaf: its holders take nothing else, so it comes last.
  runtime_lock_taken = runtime_lock.LockBeforeFork();
  // No write is in progress now (log_mutex): the unlocked flush is safe.
  FlushLogFilesUnsafe(INFO);
}

void ParentAfterFork() {
  if (runtime_lock_taken)
    runtime_lock.Unlock();
  trel_internal_namespace_::UnlockVModuleInParent();
  if (fatal_msg_lock_taken)
    fatal_msg_lock.Unlock();
  if (sink_mutex_taken)
    LogDestination::sink_mutex_.Unlock();
  if (log_mutex_taken)
    log_mutex.Unlock();
}

void ChildAfterFork() {
  if (runtime_lock_taken)
    runtime_lock.RenewInForkedChild();
  trel_internal_namespace_::RenewVModuleInChild();
  if (fatal_msg_lock_taken)
    fatal_msg_lock.RenewInForkedChild();
  if (sink_mutex_taken)
    LogDestination::sink_mutex_.RenewInForkedChild();
  if (log_mutex_taken)
    log_mutex.RenewInForkedChild();
}

// Registered at load, so that no fork after the library is loaded escapes.
const int fork_handlers_registered = pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);

} // namespace

} // namespace talvik
