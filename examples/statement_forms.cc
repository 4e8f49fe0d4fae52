// A tour of the statement forms. Every line is copied to standard error as
// well, so that a run shows what each statement wrote. With --syslog it also
// sends one message to the system log.
#include <talvik/logging.h>
#include <talvik/raw_logging.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

void Conditional(int queue_length) {
  LOG_IF(WARNING, queue_length > 100) << "queue is long: " << queue_length;

  for (int poll = 1; poll <= 10; ++poll) {
    // Occurrences 1, 5 and 9 of this statement are logged.
    LOG_EVERY_N(INFO, 4) << "poll " << poll << " is occurrence " << talvik::COUNTER;
    // Occurrences 1 and 2 only.
    LOG_FIRST_N(INFO, 2) << "one of the first two polls: " << poll;
    // Counts only the polls for which the condition holds: even polls 1, 3 and 5.
    LOG_IF_EVERY_N(INFO, poll % 2 == 0, 2) << "even poll " << poll;
  }
}

void RuntimeSeverity(bool degraded) {
  // The severity is a value here; a FATAL one would end the process as LOG(FATAL) does.
  const talvik::LogSeverity severity = degraded ? talvik::WARNING : talvik::INFO;
  LOG_AT(severity) << "service is " << (degraded ? "degraded" : "healthy");
}

void Capture() {
  std::string last;
  LOG_TO_STRING(INFO, &last) << "logged, and kept in a string";

  std::vector<std::string> kept;
  LOG_STRING(INFO, &kept) << "kept in a vector, not logged";

  printf("string holds: %s\n", last.c_str());
  printf("vector holds: %s\n", kept.front().c_str());
}

void ErrnoMessages() {
  if (open("/nonexistent/settings.conf", O_RDONLY) == -1) {
    // Appends ": No such file or directory [2]".
    PLOG(WARNING) << "cannot read /nonexistent/settings.conf";
  }
}

void Checks(const char *name, int *retries) {
  CHECK(name != nullptr) << "a job needs a name";
  CHECK_EQ(strlen(name), 6u);
  CHECK_LT(*retries, 10) << "too many retries for " << name;
  CHECK_STREQ(name, "backup");
  int *checked = CHECK_NOTNULL(retries);

  const int fd = open("/dev/null", O_RDONLY);
  PCHECK(fd != -1) << "cannot open /dev/null";
  CHECK_ERR(close(fd));

  DCHECK_GE(*checked, 0) << "checked in debug builds only";
}

void DebugOnly(int items) {
  // Compiled away when NDEBUG is defined; the arguments are still type-checked.
  DLOG(INFO) << "debug build, " << items << " items";
  DLOG_IF(WARNING, items == 0) << "debug build, nothing to do";
}

void Raw() {
  // No lock and no heap, one write(2) to stderr: usable where the normal path
  // is not, such as inside a sink or a logger.
  RAW_LOG(WARNING, "raw line: %d bytes pending", 512);
  RAW_CHECK(512 % 8 == 0, "alignment");
}

void ToSystemLog(int port) {
  SYSLOG(WARNING) << "listening on port " << port;
  SYSLOG_IF(ERROR, port < 1024) << "port " << port << " needs privileges";
}

} // namespace

int main(int argc, char **argv) {
  FLAGS_alsologtostderr = true;
  talvik::InitTalvikLogging(argv[0]);

  Conditional(150);
  RuntimeSeverity(true);
  Capture();
  ErrnoMessages();
  int retries = 3;
  Checks("backup", &retries);
  DebugOnly(0);
  Raw();
  if (argc > 1 && strcmp(argv[1], "--syslog") == 0)
    ToSystemLog(8080);

  talvik::ShutdownTalvikLogging();
  return 0;
}
