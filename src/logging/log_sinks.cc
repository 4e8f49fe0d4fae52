// Host sinks: registration, delivery in reverse order, waiting, ToString.

#include <stdio.h>

#include <string>
#include <vector>

#include "logging/log_destination.h"
#include "logging/message_data.h"
#include "sinks/fatal_only_wait.h"
#include "talvik/logging.h"
#include "utilities/utilities.h"

namespace talvik {

// Keeps the list of registered sinks and hands messages to them, walking from the back of the
// list. Adding and removing change the list under the exclusive side of sink_mutex_ and publish
// atomics that summarise it. Delivery, and waiting for a message without its own sink, test those
// first and may return without locking; otherwise they walk the list under the shared side, with
// sink_mutex_shared_holds raised for the calling thread.
thread_local int sink_mutex_shared_holds = 0;

namespace {

class SharedSinkHold {
public:
  SharedSinkHold() { ++sink_mutex_shared_holds; }
  ~SharedSinkHold() { --sink_mutex_shared_holds; }
};

} // namespace

LogSink::~LogSink() {}

void LogSink::WaitTillSent() {}

std::string LogSink::ToString(LogSeverity severity, const char *file, int line,
                              const struct ::tm *tm_time, const char *message, size_t message_len) {
  char head[80];
  char year[16] = "";
  if (FLAGS_log_year_in_prefix)
    snprintf(year, sizeof(year), "%04d", tm_time->tm_year + 1900);
  // An ERROR on 5 March at 09:07:02 begins "E0305 09:07:02.000000" when the year is off. The
  // fraction is fixed at zeros because struct tm holds whole seconds.
  const int n = snprintf(head, sizeof(head), "%c%s%02d%02d %02d:%02d:%02d.000000 %5d ",
                         LogSeverityNames[severity][0], year, tm_time->tm_mon + 1, tm_time->tm_mday,
                         tm_time->tm_hour, tm_time->tm_min, tm_time->tm_sec,
                         static_cast<int>(trel_internal_namespace_::GetTID()));
  std::string line_text(head, n > 0 ? static_cast<size_t>(n) : 0);
  line_text += file;
  line_text += ':';
  line_text += std::to_string(line);
  line_text += "] ";
  line_text.append(message, message_len);
  return line_text;
}

void LogDestination::AddLogSink(LogSink *destination) {
  MutexLock l(&sink_mutex_);
  if (sinks_ == nullptr)
    sinks_ = new std::vector<LogSink *>;
  sinks_->push_back(destination);
  // The plain read inside the store is enough, since both writers hold the mutex; the release
  // pairs with the acquire load in WaitForSinks.
  if (!sinks::WaitsOnlyAfterFatal(*destination))
    __atomic_store_n(&sinks_needing_wait_, sinks_needing_wait_ + 1, __ATOMIC_RELEASE);
  __atomic_store_n(&sinks_registered_, true, __ATOMIC_RELEASE);
}

void LogDestination::RemoveLogSink(LogSink *destination) {
  MutexLock l(&sink_mutex_);
  if (sinks_ == nullptr)
    return;
  // The most recent registration goes; the former last sink takes its place.
  for (int i = static_cast<int>(sinks_->size()) - 1; i >= 0; --i) {
    if ((*sinks_)[i] == destination) {
      (*sinks_)[i] = sinks_->back();
      // Removal can change delivery order: taking B out of [A, B, C, D] leaves [A, D, C], which is
      // served C, D, A.
      sinks_->pop_back();
      // Its type is the one it was added with: neither queued sink removes
      // itself while it is being destroyed.
      if (!sinks::WaitsOnlyAfterFatal(*destination))
        __atomic_store_n(&sinks_needing_wait_, sinks_needing_wait_ - 1, __ATOMIC_RELEASE);
      // One registration goes per call, so a sink added twice stays in the list once.
      break;
    }
  }
  __atomic_store_n(&sinks_registered_, !sinks_->empty(), __ATOMIC_RELEASE);
}

void LogDestination::LogToSinks(LogSeverity severity, const char *full_filename,
                                const char *base_filename, int line, const struct ::tm *tm_time,
                                const char *message, size_t message_len) {
  if (!__atomic_load_n(&sinks_registered_, __ATOMIC_ACQUIRE))
    return;
  ReaderMutexLock l(&sink_mutex_);
  // Declared after the lock, so it is destroyed first and the count drops before the lock is
  // released.
  const SharedSinkHold hold;
  if (sinks_ == nullptr)
    return;
  for (int i = static_cast<int>(sinks_->size()) - 1; i >= 0; --i) {
    (*sinks_)[i]->Send(severity, full_filename, base_filename, line, tm_time, message, message_len);
  }
}

void LogDestination::WaitForSinks(LogMessage::LogMessageData *data) {
  const bool own_sink = (data->send_method_ == &LogMessage::SendToSink ||
                         data->send_method_ == &LogMessage::SendToSinkAndLog) &&
                        data->sink_ != nullptr;
  // A message's own sink need not be in the list, so the atomics cannot rule out a wait for it.
  if (!own_sink) {
    if (!__atomic_load_n(&sinks_registered_, __ATOMIC_ACQUIRE))
      return;
    // With only the library's queued sinks registered, a message below
    // FATAL has nothing to wait for.
    if (data->severity_ < FATAL && __atomic_load_n(&sinks_needing_wait_, __ATOMIC_ACQUIRE) == 0)
      return;
  }
  ReaderMutexLock l(&sink_mutex_);
  const SharedSinkHold hold;
  if (sinks_ != nullptr) {
    for (int i = static_cast<int>(sinks_->size()) - 1; i >= 0; --i) {
      (*sinks_)[i]->WaitTillSent();
    }
  }
  // An own sink that is also registered is waited for twice.
  if (own_sink)
    data->sink_->WaitTillSent();
}

void AddLogSink(LogSink *destination) { LogDestination::AddLogSink(destination); }

void RemoveLogSink(LogSink *destination) { LogDestination::RemoveLogSink(destination); }

} // namespace talvik
