// Logs to the journal through FLAGS_logtojournal (set in the environment):
// an INFO, a WARNING and an ERROR message, then a FATAL one that ends the
// process. Prints its thread id and the line of each statement first.
//
//   journal_probe TOKEN
#include <talvik/journal_sink.h>
#include <talvik/logging.h>

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  talvik::InitTalvikLogging(argv[0]);
  printf("tid %ld\n", static_cast<long>(syscall(SYS_gettid)));
  // clang-format off
  printf("line %d\n", __LINE__ + 1); fflush(stdout);
  LOG(INFO) << "journal " << argv[1] << " info";
  printf("line %d\n", __LINE__ + 1); fflush(stdout);
  LOG(WARNING) << "journal " << argv[1] << " warning";
  printf("line %d\n", __LINE__ + 1); fflush(stdout);
  LOG(ERROR) << "journal " << argv[1] << " error";
  // clang-format on
  if (talvik::JournalSink::Configured() == nullptr) {
    fprintf(stderr, "no journal sink attached\n");
    return 1;
  }
  printf("line %d\n", __LINE__ + 2);
  fflush(stdout);
  LOG(FATAL) << "journal " << argv[1] << " fatal";
  return 0;
}
