// E-mail alerts: the thresholds, the mail composition and the mail program.
//
// The mail program runs through popen, i.e. through /bin/sh: every word that
// does not come from FLAGS_logmailer is quoted by ShellEscape first.

#include <assert.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include "logging/log_destination.h"
#include "talvik/logging.h"
#include "utilities/utilities.h"

namespace talvik {

namespace {

const char kDontNeedShellEscapeChars[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-_.=/:,@";

std::string ShellEscape(const std::string &src) {
  if (!src.empty() && src.find_first_not_of(kDontNeedShellEscapeChars) == std::string::npos) {
    return src;
  }
  if (src.find('\'') == std::string::npos)
    return "'" + src + "'";
  // Inside double quotes only these four keep a meaning to the shell.
  std::string result = "\"";
  for (const char c : src) {
    if (c == '"' || c == '$' || c == '\\' || c == '`')
      result += '\\';
    result += c;
  }
  result += '"';
  return result;
}

// True when a word of the address list (words are separated by commas and
// white space, as mail programs split them) starts with '-'. A mail program
// may read such a word as an option, or hand it on to the mail transport as
// one, so a list holding one is refused rather than mailed.
bool HasOptionLikeAddress(const char *dest) {
  bool at_word_start = true;
  for (const char *p = dest; *p != '\0'; ++p) {
    if (*p == ',' || strchr(" \t\r\n\v\f", *p) != nullptr) {
      at_word_start = true;
    } else {
      if (at_word_start && *p == '-')
        return true;
      at_word_start = false;
    }
  }
  return false;
}

// A mail program that exits without reading all of its input must not end
// the host through SIGPIPE: while alive, SIGPIPE is blocked for this thread
// (a failed pipe write raises it for the writing thread only), and one that
// the pipe raised meanwhile is consumed before the old mask comes back.
class ScopedSigpipeBlock {
public:
  ScopedSigpipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_set_) == 0;
  }
  ~ScopedSigpipeBlock() {
    if (!blocked_)
      return;
    sigset_t pending;
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const int saved_errno = errno;
      const struct timespec no_wait = {0, 0};
      sigtimedwait(&pipe_set_, nullptr, &no_wait);
      errno = saved_errno;
    }
    pthread_sigmask(SIG_SETMASK, &old_set_, nullptr);
  }

private:
  sigset_t pipe_set_;
  sigset_t old_set_;
  bool was_pending_;
  bool blocked_;

  ScopedSigpipeBlock(const ScopedSigpipeBlock &) = delete;
  ScopedSigpipeBlock &operator=(const ScopedSigpipeBlock &) = delete;
};

bool SendEmailInternal(const char *dest, const char *subject, const char *body, bool use_logging) {
  if (dest == nullptr || dest[0] == '\0')
    return false;

  if (HasOptionLikeAddress(dest)) {
    if (use_logging) {
      LOG(ERROR) << "Unable to send mail to " << dest;
    } else {
      fprintf(stderr, "Unable to send mail to %s\n", dest);
    }
    return false;
  }

  if (use_logging) {
    // A null body is allowed (nothing is piped); it must not break the stream.
    VLOG(1) << "Trying to send TITLE:" << subject << " BODY:" << (body != nullptr ? body : "")
            << " to " << dest;
  } else {
    fprintf(stderr, "Trying to send TITLE: %s BODY: %s to %s\n", subject,
            body != nullptr ? body : "", dest);
  }

  // No blank after -s: the shell joins it and the quoted subject into one word.
  std::string cmd = FLAGS_logmailer + " -s" + ShellEscape(subject) + " " + ShellEscape(dest);
  if (use_logging)
    VLOG(4) << "Mailing command: " << cmd;

  FILE *pipe = popen(cmd.c_str(), "w");
  if (pipe == nullptr) {
    if (use_logging) {
      LOG(ERROR) << "Unable to send mail to " << dest;
    } else {
      fprintf(stderr, "Unable to send mail to %s\n", dest);
    }
    return false;
  }

  bool ok;
  int err;
  {
    ScopedSigpipeBlock no_sigpipe;
    if (body != nullptr)
      fwrite(body, sizeof(char), strlen(body), pipe);
    // The mail program's own exit status is not examined: only the pipe counts.
    ok = pclose(pipe) != -1;
    err = errno;
  }
  if (!ok) {
    if (use_logging) {
      LOG(ERROR) << "Problems sending mail to " << dest << ": " << StrError(err);
    } else {
      fprintf(stderr, "Problems sending mail to %s: %s\n", dest, StrError(err).c_str());
    }
  }
  return ok;
}

} // namespace

void LogDestination::SetEmailLogging(LogSeverity min_severity, const char *addresses) {
  assert(min_severity >= 0 && min_severity < NUM_SEVERITIES);
  MutexLock l(&log_mutex);
  email_logging_severity_ = min_severity;
  addresses_ = addresses;
}

// Called with log_mutex held: reports go to stderr, never through logging.
void LogDestination::MaybeLogToEmail(LogSeverity severity, const char *message, size_t len) {
  if (severity < email_logging_severity_ && severity < FLAGS_logemaillevel)
    return;

  std::string to(FLAGS_alsologtoemail);
  if (!addresses_.empty()) {
    if (!to.empty())
      to += ",";
    to += addresses_;
  }
  const std::string subject = std::string("[LOG] ") + LogSeverityNames[severity] + ": " +
                              trel_internal_namespace_::ProgramInvocationShortName();
  std::string body(hostname());
  body += "\n\n";
  body.append(message, len);

  SendEmailInternal(to.c_str(), subject.c_str(), body.c_str(), false);
}

void SetEmailLogging(LogSeverity min_severity, const char *addresses) {
  LogDestination::SetEmailLogging(min_severity, addresses);
}

bool SendEmail(const char *dest, const char *subject, const char *body) {
  return SendEmailInternal(dest, subject, body, true);
}

} // namespace talvik
