// RFC 5424 message text.

#include "sinks/syslog_format.h"

#include <stdio.h>
#include <string.h>

namespace talvik {
namespace sinks {

const char kStructuredDataId[] = "talvik@32473";

namespace {

// PRINTUSASCII of RFC 5424: the only bytes of HOSTNAME, APP-NAME, PROCID.
bool IsPrintUsAscii(unsigned char c) { return c >= 33 && c <= 126; }

void CopyField(const char *in, size_t max_len, char *out) {
  size_t n = 0;
  if (in != nullptr) {
    for (; in[n] != '\0' && n < max_len; ++n)
      out[n] = IsPrintUsAscii(static_cast<unsigned char>(in[n])) ? in[n] : '_';
  }
  if (n == 0)
    out[n++] = '-';
  out[n] = '\0';
}

char *PutDigits(char *p, unsigned long value, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i)
    *p++ = '0';
  while (n > 0)
    *p++ = digits[--n];
  return p;
}

char *PutSigned(char *p, long value) {
  if (value < 0) {
    *p++ = '-';
    return PutDigits(p, 0UL - static_cast<unsigned long>(value), 0);
  }
  return PutDigits(p, static_cast<unsigned long>(value), 0);
}

char *PutString(char *p, const char *s) {
  const size_t n = strlen(s);
  memcpy(p, s, n);
  return p + n;
}

// "<PRI>1 TIMESTAMP HOST APP PROCID - "
char *PutFixedHeader(char *p, const SyslogIdentity &identity, int syslog_severity,
                     const struct ::tm &local, int usecs) {
  *p++ = '<';
  p = PutDigits(p, static_cast<unsigned long>(identity.facility * 8 + syslog_severity), 0);
  *p++ = '>';
  *p++ = '1';
  *p++ = ' ';
  const int year = local.tm_year + 1900;
  if (year < 0 || year > 9999 || usecs < 0 || usecs > 999999) {
    *p++ = '-'; // NILVALUE: a time RFC 5424 cannot express
  } else {
    p = PutDigits(p, static_cast<unsigned long>(year), 4);
    *p++ = '-';
    p = PutDigits(p, static_cast<unsigned long>(local.tm_mon + 1), 2);
    *p++ = '-';
    p = PutDigits(p, static_cast<unsigned long>(local.tm_mday), 2);
    *p++ = 'T';
    p = PutDigits(p, static_cast<unsigned long>(local.tm_hour), 2);
    *p++ = ':';
    p = PutDigits(p, static_cast<unsigned long>(local.tm_min), 2);
    *p++ = ':';
    // A leap second (60) is not a TIME-SECOND of RFC 5424.
    p = PutDigits(p, static_cast<unsigned long>(local.tm_sec > 59 ? 59 : local.tm_sec), 2);
    *p++ = '.';
    p = PutDigits(p, static_cast<unsigned long>(usecs), 6);
    long offset = local.tm_gmtoff;
    *p++ = offset < 0 ? '-' : '+';
    if (offset < 0)
      offset = -offset;
    p = PutDigits(p, static_cast<unsigned long>(offset / 3600 % 100), 2);
    *p++ = ':';
    p = PutDigits(p, static_cast<unsigned long>(offset / 60 % 60), 2);
  }
  *p++ = ' ';
  p = PutString(p, identity.hostname);
  *p++ = ' ';
  p = PutString(p, identity.app_name);
  *p++ = ' ';
  p = PutString(p, identity.procid);
  *p++ = ' ';
  *p++ = '-';
  *p++ = ' ';
  return p;
}

// A PARAM-VALUE: '"', '\' and ']' must be escaped (RFC 5424, 6.3.3).
char *PutParamValue(char *p, const char *value, size_t max_len) {
  for (size_t i = 0; i < max_len && value[i] != '\0'; ++i) {
    const char c = value[i];
    if (c == '"' || c == '\\' || c == ']')
      *p++ = '\\';
    *p++ = c;
  }
  return p;
}

} // namespace

void MakeIdentity(int facility, const char *hostname, const char *app_name, long pid,
                  SyslogIdentity *identity) {
  identity->facility = facility >= 0 && facility <= 23 ? facility : 1;
  CopyField(hostname, 255, identity->hostname);
  CopyField(app_name, 48, identity->app_name);
  SetIdentityPid(pid, identity);
}

void SetIdentityPid(long pid, SyslogIdentity *identity) {
  *PutSigned(identity->procid, pid) = '\0';
}

int SyslogSeverity(LogSeverity severity) {
  switch (severity) {
  case TALVIK_INFO:
    return 6;
  case TALVIK_WARNING:
    return 4;
  case TALVIK_ERROR:
    return 3;
  case TALVIK_FATAL:
    // Not emergency (0): common configurations send that to every terminal.
    return 2;
  default:
    return 3;
  }
}

size_t FormatHeader(char *out, const SyslogIdentity &identity, LogSeverity severity,
                    const struct ::tm &local, int usecs, const char *file, int line, long tid) {
  char *p = PutFixedHeader(out, identity, SyslogSeverity(severity), local, usecs);
  *p++ = '[';
  p = PutString(p, kStructuredDataId);
  p = PutString(p, " file=\"");
  p = PutParamValue(p, file != nullptr ? file : "", 256);
  p = PutString(p, "\" line=\"");
  p = PutSigned(p, line);
  p = PutString(p, "\" tid=\"");
  p = PutSigned(p, tid);
  p = PutString(p, "\"] ");
  return static_cast<size_t>(p - out);
}

size_t FormatDropReport(char *out, size_t out_size, const SyslogIdentity &identity,
                        const struct ::tm &local, int usecs, uint64_t count) {
  char head[kMaxHeaderLen];
  char *p = PutFixedHeader(head, identity, SyslogSeverity(TALVIK_WARNING), local, usecs);
  const size_t head_len = static_cast<size_t>(p - head);
  const int n =
      snprintf(out, out_size,
               "%.*s[%s dropped=\"%llu\"] %llu messages dropped: the queue of the remote "
               "log was full",
               static_cast<int>(head_len), head, kStructuredDataId,
               static_cast<unsigned long long>(count), static_cast<unsigned long long>(count));
  if (n < 0)
    return 0;
  return static_cast<size_t>(n) < out_size ? static_cast<size_t>(n) : out_size - 1;
}

size_t Utf8Prefix(const char *text, size_t len, size_t limit) {
  if (len <= limit)
    return len;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

} // namespace sinks
} // namespace talvik
