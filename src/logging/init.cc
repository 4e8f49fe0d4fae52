// The host's entry points for initialisation and shutdown.

#include "logging/log_destination.h"
#include "logging/log_maintenance.h"
#include "logging/logging_directories.h"
#include "talvik/logging.h"
#include "utilities/utilities.h"

namespace talvik {

void InitTalvikLogging(const char *argv0) {
  trel_internal_namespace_::InitTalvikLoggingUtilities(argv0);
}

void ShutdownTalvikLogging() {
  trel_internal_namespace_::ShutdownTalvikLoggingUtilities();
  LogDestination::DeleteLogDestinations();
  StopLogMaintenance();
  DeleteLoggingDirectoriesList();
}

} // namespace talvik
