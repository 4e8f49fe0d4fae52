// The program that the external-rotation checks rotate under: logs COUNT
// numbered INFO lines ("line <n>") into DIR, spread evenly over SECONDS.
//   rotation_probe DIR COUNT SECONDS hup       SIGHUP calls ReopenLogFiles
//   rotation_probe DIR COUNT SECONDS plain     nothing more (copytruncate)
//   rotation_probe DIR COUNT SECONDS every2s   ReopenLogFiles every 2 s
// Prints "written <COUNT>" at the end.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <talvik/logging.h>

namespace {

void OnHangup(int) { talvik::ReopenLogFiles(); }

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s DIR COUNT SECONDS hup|plain|every2s\n", argv[0]);
    return 2;
  }
  FLAGS_log_dir = argv[1];
  FLAGS_logbufsecs = 0;
  const long count = atol(argv[2]);
  const double seconds = atof(argv[3]);
  const char *mode = argv[4];
  if (strcmp(mode, "hup") == 0) {
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = OnHangup;
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
  }
  const bool every2s = strcmp(mode, "every2s") == 0;
  talvik::InitTalvikLogging(argv[0]);
  const double start = Now();
  double next_reopen = start + 2;
  for (long i = 0; i < count; ++i) {
    const double due = start + seconds * static_cast<double>(i) / static_cast<double>(count);
    while (Now() < due)
      usleep(200);
    if (every2s && Now() >= next_reopen) {
      talvik::ReopenLogFiles();
      next_reopen += 2;
    }
    LOG(INFO) << "line " << i;
  }
  talvik::ShutdownTalvikLogging();
  printf("written %ld\n", count);
  return 0;
}
