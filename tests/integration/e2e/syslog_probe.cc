// Logs three statements to the system log, and one that must not go there.
// Usage: talvik-syslog-e2e TOKEN
#include <talvik/logging.h>

#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s TOKEN\n", argv[0]);
    return 2;
  }
  const char *token = argv[1];
  talvik::InitTalvikLogging(argv[0]);
  printf("pid %d\n", static_cast<int>(getpid()));
  fflush(stdout);

  SYSLOG(ERROR) << "error " << token;
  SYSLOG(WARNING) << "warning " << token;
  SYSLOG(INFO) << "info " << token;
  LOG(ERROR) << "plain " << token;

  talvik::ShutdownTalvikLogging();
  return 0;
}
