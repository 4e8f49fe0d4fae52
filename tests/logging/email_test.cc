// E-mail alerts, observed through a recording mail program: a shell script
// that stores, per call, its argument count, each argument in its own file
// (bytes exact) and its standard input. Mailing goes through the shell, so
// hostile subjects and addresses must arrive verbatim and run nothing.

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_util.h"
#include "talvik/logging.h"

namespace {

using talvik_test::ChildResult;
using talvik_test::ListDir;
using talvik_test::ReadFile;
using talvik_test::RunChild;
using talvik_test::ScopedTempDir;
using talvik_test::WriteFile;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// The directory of calls, the script, and an empty log directory.
class MailRecorder {
public:
  // The script takes its record's name from TALVIK_MAIL_CALL when it runs, so one script serves
  // every call of a test. A second call under the same name fails at mkdir and exits with 3,
  // leaving the first record as it was. Arguments are written with printf '%s', which adds no
  // newline, so they can be compared byte for byte. The directory stands in single quotes in the
  // script and so must not contain one itself.
  MailRecorder() {
    WriteFile(mailer(), "#!/bin/sh\n"
                        "out='" +
                            dir_.path() +
                            "'/\"call.${TALVIK_MAIL_CALL}\"\n"
                            "mkdir \"$out\" || exit 3\n"
                            "printf '%s' \"$#\" > \"$out/argc\"\n"
                            "k=0\n"
                            "for a in \"$@\"; do\n"
                            "  k=$((k + 1))\n"
                            "  printf '%s' \"$a\" > \"$out/arg.$k\"\n"
                            "done\n"
                            "cat > \"$out/stdin\"\n");
    // The shell starts the script by its path, which needs the execute bit.
    chmod(mailer().c_str(), 0755);
    mkdir(log_dir().c_str(), 0755);
  }

  const std::string &dir() const { return dir_.path(); }
  std::string mailer() const { return dir_.path() + "/mailer"; }
  std::string log_dir() const { return dir_.path() + "/logs"; }

  // The script creates the call's directory before it records anything, so the directory alone
  // shows that the mail program was started for this call.
  bool Called(const std::string &call) const {
    struct stat st;
    return stat((dir() + "/call." + call).c_str(), &st) == 0;
  }
  // The files are numbered from 1, as the shell numbers its arguments, so the program's own name
  // is not in the result. The count comes from the script's $#, which keeps an empty argument
  // visible as an empty string.
  std::vector<std::string> Argv(const std::string &call) const {
    const std::string base = dir() + "/call." + call;
    std::vector<std::string> argv;
    const int argc = atoi(ReadFile(base + "/argc").c_str());
    for (int k = 1; k <= argc; ++k)
      argv.push_back(ReadFile(base + "/arg." + std::to_string(k)));
    return argv;
  }
  std::string Stdin(const std::string &call) const {
    return ReadFile(dir() + "/call." + call + "/stdin");
  }
  // Calls recorded, and anything a hostile word might have created.
  std::vector<std::string> Entries() const { return ListDir(dir()); }

  // The order of the files does not matter, because the test only looks for a line somewhere in
  // the joined text.
  std::string LogFilesText() const {
    std::string text;
    for (const std::string &name : ListDir(log_dir()))
      text += ReadFile(log_dir() + "/" + name);
    return text;
  }

private:
  ScopedTempDir dir_;
};

// Must give the same name as the first line of a mail's body, including the "(unknown)" used when
// uname fails or reports an empty name.
std::string HostName() {
  struct utsname buf;
  if (uname(&buf) != 0 || buf.nodename[0] == '\0')
    return "(unknown)";
  return buf.nodename;
}

// Each search resumes one character after the last match, so overlapping matches count too: "aa"
// is found twice in "aaa".
size_t CountOf(const std::string &text, const std::string &needle) {
  size_t count = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------
// Messages mailed by the message path.

const char *const kSeverityCalls[] = {"INFO", "WARNING", "ERROR", "FATAL"};

// Logs one line per severity, from INFO up to an optional FATAL, and leaves all checks to the
// parent. Exit code 2 means that the mail directory could not be entered.
TALVIK_CHILD_MAIN(mail_via_log) {
  if (chdir(getenv("TALVIK_MAIL_DIR")) != 0)
    return 2;
  // With SIGCHLD ignored the kernel keeps no exit status for children, so the wait in pclose ends
  // with ECHILD. The mail program still runs and records its call; only its result is lost.
  if (getenv("TALVIK_MAIL_IGNORE_SIGCHLD") != nullptr)
    signal(SIGCHLD, SIG_IGN);
  // A full path is given here, while the subject the test expects holds only its last part,
  // "mailtest".
  talvik::InitTalvikLogging("/opt/bin/mailtest");
  // The value is one digit, a separator and the addresses: "2:ops" gives severity 2 (ERROR), and
  // set + 2 points at "ops".
  if (const char *set = getenv("TALVIK_MAIL_SET")) {
    talvik::SetEmailLogging(set[0] - '0', set + 2);
  }
  // The mail program inherits the environment it is started with, so the name of the record must
  // be set before the message that may cause the mail.
  setenv("TALVIK_MAIL_CALL", "INFO", 1);
  LOG(INFO) << "info line";
  setenv("TALVIK_MAIL_CALL", "WARNING", 1);
  LOG(WARNING) << "warning line";
  setenv("TALVIK_MAIL_CALL", "ERROR", 1);
  LOG(ERROR) << "error line";
  // FATAL has to come last, because it ends the process.
  if (getenv("TALVIK_MAIL_FATAL") != nullptr) {
    setenv("TALVIK_MAIL_CALL", "FATAL", 1);
    LOG(FATAL) << "fatal line";
  }
  return 0;
}

// One run of mail_via_log. When mailed is empty no recipients are compared, so dest may be null.
struct LogMailCase {
  const char *name;
  std::vector<std::string> env;     // besides the mailer, log and mail directories
  std::vector<const char *> mailed; // severities mailed, in order
  const char *dest;                 // recipient list of every mail
  const char *stderr_has;           // or null
};

// A message is mailed when it reaches either threshold, and then goes to both lists, the flag's
// addresses first. In EitherThresholdUsesBothLists the thresholds are 3 and 1, so WARNING (1) is
// mailed to "admin,ops" although it reaches only the flag's. One address that begins with a dash
// refuses the whole list, so "admin" gets nothing either. A pipe error is reported after the mail
// was handed over, so that case still lists ERROR as mailed.
const LogMailCase kLogMailCases[] = {
    {"NothingMailedByDefault", {}, {}, nullptr, nullptr},
    {"ErrorAndAboveToAddresses", {"TALVIK_MAIL_SET=2:ops"}, {"ERROR"}, "ops", nullptr},
    {"FatalIsMailedBeforeTheProcessEnds",
     {"TALVIK_MAIL_SET=2:ops", "TALVIK_MAIL_FATAL=1"},
     {"ERROR", "FATAL"},
     "ops",
     nullptr},
    {"BothListsAreJoined",
     {"TALVIK_MAIL_SET=2:ops", "TREL_alsologtoemail=admin"},
     {"ERROR"},
     "admin,ops",
     nullptr},
    {"SecondThresholdAloneHasNoRecipients", {"TREL_logemaillevel=1"}, {}, nullptr, nullptr},
    {"EitherThresholdUsesBothLists",
     {"TALVIK_MAIL_SET=3:ops", "TREL_logemaillevel=1", "TREL_alsologtoemail=admin"},
     {"WARNING", "ERROR"},
     "admin,ops",
     nullptr},
    {"NothingMailedWhenLoggingToStderr",
     {"TALVIK_MAIL_SET=0:ops", "TREL_logtostderr=1"},
     {},
     nullptr,
     nullptr},
    {"OptionLikeAddressIsRefused",
     {"TALVIK_MAIL_SET=2:admin,-oQ/tmp/q"},
     {},
     nullptr,
     "Unable to send mail to admin,-oQ/tmp/q\n"},
    {"PipeErrorIsReportedOnStderr",
     {"TALVIK_MAIL_SET=2:ops", "TALVIK_MAIL_IGNORE_SIGCHLD=1"},
     {"ERROR"},
     "ops",
     "Problems sending mail to ops: "},
};

// gtest finds this overload by argument type and prints the case's name in failures instead of the
// bytes of the struct.
void PrintTo(const LogMailCase &c, std::ostream *os) { *os << c.name; }

class LogMailTest : public ::testing::TestWithParam<LogMailCase> {};

// Runs the child once per case, then checks each severity both ways: a listed one must have a
// complete record, an unlisted one must have none.
TEST_P(LogMailTest, MailsWhatReachesAThreshold) {
  const LogMailCase &c = GetParam();
  MailRecorder recorder;
  std::vector<std::string> env = {"TALVIK_MAIL_DIR=" + recorder.dir(),
                                  "TREL_logmailer=" + recorder.mailer(),
                                  "TREL_log_dir=" + recorder.log_dir(),
                                  "TREL_alsologtoemail",
                                  "TREL_logemaillevel",
                                  "TREL_logtostderr",
                                  "TALVIK_LOGTOSTDERR",
                                  "TREL_v",
                                  "TREL_vmodule"};
  // The case's own entries go last, so that a value such as TREL_logemaillevel=1 comes after the
  // bare name in the list above.
  env.insert(env.end(), c.env.begin(), c.env.end());
  const ChildResult child = RunChild("mail_via_log", env);
  bool fatal = false;
  // Compares only the first 17 characters, the length of the variable's name, so any value after
  // it counts.
  for (const std::string &e : c.env)
    fatal |= e.compare(0, 17, "TALVIK_MAIL_FATAL") == 0;
  if (fatal) {
    // The default failure function aborts, so a fatal case ends by signal and has no exit code to
    // check.
    EXPECT_EQ(SIGABRT, child.Signal()) << child.err;
  } else {
    EXPECT_EQ(0, child.ExitCode()) << child.err;
  }

  const std::string log_text = recorder.LogFilesText();
  for (const char *severity : kSeverityCalls) {
    // The table holds C strings, so strcmp is needed: == would compare addresses.
    const bool expected = std::find_if(c.mailed.begin(), c.mailed.end(), [severity](const char *s) {
                            return strcmp(s, severity) == 0;
                          }) != c.mailed.end();
    // An ASSERT, because the checks below read files from the record's directory, which must exist
    // first.
    ASSERT_EQ(expected, recorder.Called(severity)) << severity << "\n" << child.err;
    if (!expected)
      continue;

    const std::string subject = std::string("[LOG] ") + severity + ": mailtest";
    // "-s" and the subject arrive as one argument and the joined recipients as a second, so spaces
    // in the subject must not split it.
    EXPECT_EQ(std::vector<std::string>({"-s" + subject, c.dest}), recorder.Argv(severity));
    const std::string body = recorder.Stdin(severity);
    const std::string head = HostName() + "\n\n";
    // Must stop the test on a mismatch: the substr below relies on the body being at least as long
    // as the head.
    ASSERT_EQ(head, body.substr(0, head.size()));
    const std::string line = body.substr(head.size());
    // The first letter of the severity's name is the first letter of the line. For FATAL the word
    // "fatal" is put into the pattern and [a-z]* matches nothing; for the others [a-z]* matches
    // "info", "warning" or "error".
    EXPECT_THAT(line, ContainsRegex(std::string("^") + severity[0] +
                                    "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} +[0-9]+ "
                                    "email_test\\.cc:[0-9]+\\] " +
                                    std::string(severity == std::string("FATAL") ? "fatal" : "") +
                                    "[a-z]* ?line\n$"));
    // The mailed line is the full log line, as written to the log files.
    EXPECT_THAT(log_text, HasSubstr(line));
    // The notice on standard error repeats subject, body and recipients, and must appear once per
    // mail.
    EXPECT_EQ(1u, CountOf(child.err, "Trying to send TITLE: " + subject + " BODY: " + body +
                                         " to " + c.dest + "\n"));
  }
  // Catches notices for mails the case does not list. The refused address counts as none, so its
  // refusal must come before this notice.
  EXPECT_EQ(c.mailed.size(), CountOf(child.err, "Trying to send TITLE: ")) << child.err;
  if (c.stderr_has != nullptr) {
    EXPECT_THAT(child.err, HasSubstr(c.stderr_has));
  } else if (c.mailed.empty()) {
    // Both error texts, "Unable to send mail to" and "Problems sending mail to", contain these
    // words, so one search rules out both.
    EXPECT_THAT(child.err, Not(HasSubstr(" mail to "))) << "nothing sent, nothing printed";
  }
}

// gtest builds the test names from these strings, so each must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, LogMailTest, ::testing::ValuesIn(kLogMailCases),
                         [](const ::testing::TestParamInfo<LogMailCase> &info) {
                           return std::string(info.param.name);
                         });

// The table checks only the fixed start of this message. The system's text depends on the C
// library, so it is taken from strerror here.
TEST(LogMailTest, PipeErrorNamesTheSystemError) {
  MailRecorder recorder;
  const ChildResult child = RunChild(
      "mail_via_log", {"TALVIK_MAIL_DIR=" + recorder.dir(), "TREL_logmailer=" + recorder.mailer(),
                       "TREL_log_dir=" + recorder.log_dir(), "TALVIK_MAIL_SET=2:ops",
                       "TALVIK_MAIL_IGNORE_SIGCHLD=1", "TREL_logtostderr"});
  EXPECT_THAT(child.err,
              HasSubstr(std::string("Problems sending mail to ops: ") + strerror(ECHILD) + "\n"));
}

// ---------------------------------------------------------------------------
// SendEmail: the command line, quoting, refusals and results.

enum Outcome { kSent, kRefused, kNothing };

// One call of SendEmail. The quoted forms are compared with the logged command line, and
// quoted_dest is null where no command is built.
struct SendCase {
  const char *subject;
  const char *quoted_subject; // as the shell command line holds it
  const char *dest;
  const char *quoted_dest;
  const char *body;
  Outcome outcome;
};

// The rows show three ways to write a word. Plain characters stay bare, other text goes in single
// quotes, and text that itself holds a single quote goes in double quotes with a backslash before
// $, `, " and \. So "it's $HOME" becomes "it's \$HOME" inside double quotes, and an empty subject
// becomes ''. A leading dash is harmless in a subject, which is joined to -s, but refused in an
// address, also after a comma, space or newline.
const SendCase kSendCases[] = {
    {"ops", "ops", "ops", "ops", "plain body\n", kSent},
    {"[LOG] ERROR: server", "'[LOG] ERROR: server'", "ops", "ops", "b", kSent},
    {"", "''", "admin,ops", "admin,ops", "", kSent},
    {"it's $HOME", "\"it's \\$HOME\"", "ops", "ops", "$HOME", kSent},
    {"$(touch pwned)", "'$(touch pwned)'", "a;touch pwned", "'a;touch pwned'",
     "$(touch pwned)\n`touch pwned`\n.\n", kSent},
    {"`touch pwned`", "'`touch pwned`'", "ops`touch pwned`", "'ops`touch pwned`'", "x", kSent},
    {"it's `touch pwned` \"$(touch pwned)\" \\",
     "\"it's \\`touch pwned\\` \\\"\\$(touch pwned)\\\" \\\\\"", "o'ps;touch pwned",
     "\"o'ps;touch pwned\"", "it's", kSent},
    {"two\nlines", "'two\nlines'", "a\nb", "'a\nb'", "x", kSent},
    {"it's\nnew", "\"it's\nnew\"", "ops", "ops", "x", kSent},
    {"-x", "-x", "ops", "ops", "x", kSent},
    {"+-_.=/:,@AZaz09", "+-_.=/:,@AZaz09", "first-last@example.com", "first-last@example.com", "x",
     kSent},
    {"tab\there *?[a] ~", "'tab\there *?[a] ~'", "ops|touch pwned", "'ops|touch pwned'", "x",
     kSent},
    {"x", "x", "a && touch pwned #", "'a && touch pwned #'", nullptr, kSent},
    {"x", "x", "-oQ/tmp/q", nullptr, "x", kRefused},
    {"x", "x", "admin,-x", nullptr, "x", kRefused},
    {"x", "x", "admin, -x", nullptr, "x", kRefused},
    {"x", "x", "ops\n-x", nullptr, "x", kRefused},
    {"x", "x", " -x", nullptr, "x", kRefused},
    {"x", "x", "", nullptr, "x", kNothing},
    {"x", "x", nullptr, nullptr, "x", kNothing},
};

// Prints 1 or 0 for each row and then for three more calls, in an order the parent relies on. The
// working directory is the recorder's, so a "touch pwned" run by the shell would leave its file
// where Entries finds it.
TALVIK_CHILD_MAIN(send_email_table) {
  if (chdir(getenv("TALVIK_MAIL_DIR")) != 0)
    return 2;
  for (size_t i = 0; i < sizeof(kSendCases) / sizeof(kSendCases[0]); ++i) {
    const SendCase &c = kSendCases[i];
    // The row's index names the record, and the parent uses the same index to find it.
    setenv("TALVIK_MAIL_CALL", std::to_string(i).c_str(), 1);
    printf("%d\n", talvik::SendEmail(c.dest, c.subject, c.body) ? 1 : 0);
  }
  // A mail program the shell cannot start still gives a pipe that closes fine.
  FLAGS_logmailer = std::string(getenv("TALVIK_MAIL_DIR")) + "/no-such-mailer";
  printf("%d\n", talvik::SendEmail("ops", "x", "x") ? 1 : 0);
  // Nor does one that exits without reading a body larger than the pipe holds:
  // the failed write must not end this process with SIGPIPE.
  FLAGS_logmailer = "true";
  printf("%d\n", talvik::SendEmail("ops", "x", std::string(1 << 20, 'b').c_str()) ? 1 : 0);
  // With SIGCHLD ignored the shell is reaped early and pclose fails.
  signal(SIGCHLD, SIG_IGN);
  // Comes last because the ignored signal stays in force for the whole process. The mail program
  // is still "true", so only the failing pclose can make this result 0.
  printf("%d\n", talvik::SendEmail("ops", "x", "x") ? 1 : 0);
  return 0;
}

// The setting email=4 brings out the verbose lines with the command and the mail's text, which the
// checks below read from standard error.
TEST(SendEmailTest, HostileWordsArriveVerbatimAndRunNothing) {
  MailRecorder recorder;
  const ChildResult child =
      RunChild("send_email_table",
               {"TALVIK_MAIL_DIR=" + recorder.dir(), "TREL_logmailer=" + recorder.mailer(),
                "TREL_v", "TREL_vmodule=email=4", "TREL_logtostderr"});
  ASSERT_EQ(0, child.ExitCode()) << child.err;

  std::string expected_results;
  size_t sent = 0;
  for (size_t i = 0; i < sizeof(kSendCases) / sizeof(kSendCases[0]); ++i) {
    const SendCase &c = kSendCases[i];
    const std::string call = std::to_string(i);
    SCOPED_TRACE("case " + call + ": subject \"" + c.subject + "\" dest \"" +
                 (c.dest != nullptr ? c.dest : "(null)") + "\"");
    expected_results += c.outcome == kSent ? "1\n" : "0\n";
    ASSERT_EQ(c.outcome == kSent, recorder.Called(call));
    if (c.outcome == kRefused) {
      EXPECT_THAT(child.err, HasSubstr(std::string("] Unable to send mail to ") + c.dest + "\n"));
    }
    if (c.outcome != kSent)
      continue;
    ++sent;
    EXPECT_EQ(std::vector<std::string>({std::string("-s") + c.subject, c.dest}),
              recorder.Argv(call));
    // A null body must reach the mail program as empty input.
    EXPECT_EQ(c.body != nullptr ? c.body : "", recorder.Stdin(call));
    // The newline at the end of the expected text makes sure that nothing follows the quoted
    // recipients on the command line.
    EXPECT_THAT(child.err, HasSubstr("] Mailing command: " + recorder.mailer() + " -s" +
                                     c.quoted_subject + " " + c.quoted_dest + "\n"));
    EXPECT_THAT(child.err, HasSubstr(std::string("] Trying to send TITLE:") + c.subject + " BODY:" +
                                     (c.body != nullptr ? c.body : "") + " to " + c.dest + "\n"));
  }
  // Refused and empty rows must build no command at all. The three extra calls use other mail
  // programs, so they do not match this path.
  EXPECT_EQ(sent, CountOf(child.err, "] Mailing command: " + recorder.mailer()));
  // After the rows come the missing program (1), the one that reads nothing (1) and the call with
  // SIGCHLD ignored (0).
  EXPECT_EQ(expected_results + "1\n1\n0\n", child.out);
  EXPECT_THAT(child.err,
              HasSubstr(std::string("] Problems sending mail to ops: ") + strerror(ECHILD) + "\n"));
  for (const std::string &entry : recorder.Entries()) {
    EXPECT_THAT(entry, Not(HasSubstr("pwned"))) << "a quoted word was run by the shell";
  }
}

// -1 and 4 lie just outside the severities 0 (INFO) to 3 (FATAL).
TEST(SetEmailLoggingDeathTest, SeverityOutOfRangeFailsAnAssertion) {
  for (const int severity : {-1, 4}) {
    EXPECT_DEATH(talvik::SetEmailLogging(severity, "ops"),
                 "min_severity >= 0 && min_severity < NUM_SEVERITIES");
  }
}

// Standard error must stay completely empty, so an empty or null destination is not reported as a
// refusal.
TEST(SendEmailTest, EmptyDestinationSendsNothingAndPrintsNothing) {
  talvik_test::StderrCapture capture;
  EXPECT_FALSE(talvik::SendEmail("", "subject", "body"));
  EXPECT_FALSE(talvik::SendEmail(nullptr, "subject", "body"));
  EXPECT_EQ("", capture.Text());
}

} // namespace
