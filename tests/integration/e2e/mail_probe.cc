// Mails one ERROR through the library's e-mail alerts, and logs a WARNING
// that stays below the threshold. Usage: talvik-mail-e2e MAILER USER TOKEN
#include <talvik/logging.h>

#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s MAILER USER TOKEN\n", argv[0]);
    return 2;
  }
  const char *token = argv[3];
  FLAGS_logmailer = argv[1];
  talvik::InitTalvikLogging(argv[0]);
  talvik::SetEmailLogging(talvik::ERROR, argv[2]);

  LOG(WARNING) << "warning " << token;
  const int line = __LINE__ + 1;
  LOG(ERROR) << "error " << token;
  printf("logged at mail_probe.cc:%d\n", line);

  talvik::ShutdownTalvikLogging();
  return 0;
}
