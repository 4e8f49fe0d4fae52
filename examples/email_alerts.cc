// E-mail alerts: messages of a chosen severity and above are mailed through
// an external mail program. Without arguments this only shows what it would
// run; "email_alerts ADDRESS [MAILER]" mails one ERROR message to ADDRESS
// (and one mail of its own) with MAILER, by default FLAGS_logmailer
// (/bin/mail unless TREL_logmailer says otherwise).
#include <talvik/logging.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  talvik::InitTalvikLogging(argv[0]);
  const char *slash = strrchr(argv[0], '/');
  const char *program = slash != nullptr ? slash + 1 : argv[0];

  if (argc < 2) {
    printf("ERROR messages would be mailed with:\n  %s -s'[LOG] ERROR: %s' ADDRESS\n",
           FLAGS_logmailer.c_str(), program);
    printf("the body: this host's name, a blank line and the log line.\n");
    printf("to send one, run: %s ADDRESS [MAILER]\n", argv[0]);
    talvik::ShutdownTalvikLogging();
    return 0;
  }
  if (argc > 2)
    FLAGS_logmailer = argv[2];

  // Every message at ERROR or above is mailed to these addresses (a comma-
  // separated list). The mail program runs while the log lock is held.
  talvik::SetEmailLogging(talvik::ERROR, argv[1]);

  LOG(WARNING) << "below the threshold: not mailed";
  LOG(ERROR) << "disk /srv is 97% full";

  // A mail of the host's own; true when the mail program could be run.
  const bool sent = talvik::SendEmail(argv[1], "nightly report", "all jobs finished\n");
  printf("alert mailed to %s; report %s\n", argv[1], sent ? "handed to the mailer" : "not sent");

  talvik::ShutdownTalvikLogging();
  return 0;
}
