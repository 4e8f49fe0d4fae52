// For a program in which another library already uses the short names (a
// test framework's CHECK, say): every statement also has a TALVIK_ name, and
// TALVIK_NO_SHORT_MACROS, defined before the first talvik include, leaves
// the short ones out.
#define TALVIK_NO_SHORT_MACROS
#include <talvik/logging.h>
#include <talvik/raw_logging.h>

#include <stdio.h>

int main(int argc, char **argv) {
  FLAGS_alsologtostderr = true;
  talvik::InitTalvikLogging(argv[0]);

  TALVIK_LOG(INFO) << "started with " << argc << " argument(s)";
  for (int i = 1; i <= 3; ++i)
    TALVIK_LOG_EVERY_N(INFO, 2) << "occurrence " << talvik::COUNTER;
  TALVIK_CHECK_GE(argc, 1) << "argv always holds the program";
  TALVIK_RAW_LOG(INFO, "raw logging has its TALVIK_ name too");

#ifdef CHECK
  printf("CHECK is defined\n");
#else
  printf("prefixed names only: CHECK is left to other libraries\n");
#endif
  talvik::ShutdownTalvikLogging();
  return 0;
}
