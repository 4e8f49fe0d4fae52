// The smallest useful program: initialise, log at each non-fatal severity.
#include <talvik/logging.h>

#include <iostream>

int main(int argc, char **argv) {
  (void)argc;
  // Copy every line to standard error as well, so the run shows its output.
  FLAGS_alsologtostderr = true;
  talvik::InitTalvikLogging(argv[0]);

  LOG(INFO) << "talvik example started with " << argc << " argument(s)";
  for (int i = 1; i <= 3; ++i) {
    LOG_EVERY_N(INFO, 2) << "loop pass " << i << " (occurrence " << talvik::COUNTER << ")";
  }
  LOG(WARNING) << "disk usage at " << 91.5 << "%";
  LOG(ERROR) << "request " << 42 << " failed";
  LOG_IF(INFO, argc > 5) << "many arguments";
  CHECK_EQ(2 + 2, 4) << "arithmetic still works";

  talvik::FlushLogFiles(talvik::INFO);
  std::cout << "log files are in:";
  for (const std::string &dir : talvik::GetLoggingDirectories())
    std::cout << ' ' << dir;
  std::cout << '\n';
  talvik::ShutdownTalvikLogging();
  return 0;
}
