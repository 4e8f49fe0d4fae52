// The host's entry points for initialisation and shutdown.

#include "logging/log_destination.h"
#include "logging/log_maintenance.h"
#include "logging/logging_directories.h"
#include "talvik/logging.h"
#include "utilities/stack_dump.h"
#include "utilities/utilities.h"

namespace talvik {

void InitTalvikLogging(const char *argv0) {
  CHECK(!trel_internal_namespace_::IsTalvikLoggingInitialized())
      << "You called InitTalvikLogging() twice!";
  trel_internal_namespace_::InitTalvikLoggingUtilities(argv0);
  // Replaces whatever failure function was installed before, so a host that wants its own must
  // call InstallFailureFunction after this. From here on LogMessage::Fail ends in the stack dump.
  InstallFailureFunction(&DumpStackTraceAndExit);
}

void ShutdownTalvikLogging() {
  // A shutdown without a preceding start is fatal, and is caught before anything is torn down.
  CHECK(trel_internal_namespace_::IsTalvikLoggingInitialized())
      << "You called ShutdownTalvikLogging() without calling InitTalvikLogging() first!";
  trel_internal_namespace_::ShutdownTalvikLoggingUtilities();
  LogDestination::DeleteLogDestinations();
  StopLogMaintenance();
  DeleteLoggingDirectoriesList();
}

} // namespace talvik
