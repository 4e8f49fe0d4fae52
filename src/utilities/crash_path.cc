// The crash path's default-action reset.

#include "utilities/crash_path.h"

#include <signal.h>
#include <string.h>

namespace talvik {
namespace trel_internal_namespace_ {

void ResetToDefaultAction(int signal_number) {
  struct sigaction sig_action;
  memset(&sig_action, 0, sizeof(sig_action));
  sigemptyset(&sig_action.sa_mask);
  sig_action.sa_handler = SIG_DFL;
  sigaction(signal_number, &sig_action, nullptr);
}

} // namespace trel_internal_namespace_
} // namespace talvik
