// Writes talvik log files for the imfile check: TOKEN lines n0..n<N-1>, one
// message of three lines, then a FATAL line, which ends the process.
//
//   imfile_probe TOKEN N
#include <talvik/logging.h>

#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 3)
    return 2;
  talvik::InitTalvikLogging(argv[0]);
  const int n = atoi(argv[2]);
  for (int i = 0; i < n; ++i)
    LOG(INFO) << "imfile " << argv[1] << " n" << i;
  LOG(WARNING) << "imfile " << argv[1] << " multi first\nsecond line\nthird line";
  LOG(FATAL) << "imfile " << argv[1] << " the end";
  return 0;
}
