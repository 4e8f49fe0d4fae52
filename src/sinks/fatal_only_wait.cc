#include "sinks/fatal_only_wait.h"

#include <typeinfo>

#include "talvik/journal_sink.h"
#include "talvik/remote_syslog_sink.h"

namespace talvik {
namespace sinks {

bool WaitsOnlyAfterFatal(const LogSink &sink) {
  // The exact type: a subclass's WaitTillSent is not known to be ours.
  const std::type_info &type = typeid(sink);
  return type == typeid(RemoteSyslogSink) || type == typeid(JournalSink);
}

} // namespace sinks
} // namespace talvik
