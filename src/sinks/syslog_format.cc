// RFC 5424 message text.

#include "sinks/syslog_format.h"

#include <stdio.h>
#include <string.h>

#include "logging/decimal_digits.h"

namespace talvik {
namespace sinks {

// Builds the RFC 5424 text that goes in front of a message, and the whole text of a drop report.
// MakeIdentity prepares once the parts that stay the same from message to message, and
// FormatHeader copies them around the timestamp and the file, line and thread fields. The date and
// time are rendered again only when the second or the zone offset changes, and are kept in a cache
// the caller passes in and must not share between threads without a lock. The Put helpers write at
// a pointer and return the new end; they check no bounds, so the caller's buffer must have the
// room.
const char kStructuredDataId[] = "talvik@32473";

namespace {

// PRINTUSASCII of RFC 5424: the only bytes of HOSTNAME, APP-NAME, PROCID.
bool IsPrintUsAscii(unsigned char c) { return c >= 33 && c <= 126; }

// Writes up to max_len bytes and a NUL, so `out` needs max_len + 1. A space would end the field
// early, so "my host" becomes "my_host"; null or empty input becomes "-", the NILVALUE.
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

// Keeps only the last two digits, which lets the microseconds be passed without masking: 1234
// gives "34".
char *PutTwo(char *p, unsigned value) {
  memcpy(p, kDigitPairs + 2 * (value % 100), 2);
  return p + 2;
}

// Decimal, zero-filled to `width`.
char *PutDigits(char *p, unsigned long value, int width) {
  char digits[24];
  char *end = digits + sizeof(digits);
  const char *d = PutDecimal(end, value);
  const size_t count = static_cast<size_t>(end - d);
  // Always true; said so that GCC's Release build can see the copy's bound.
  if (count > sizeof(digits))
    return p;
  // The width is a minimum and never cuts: 7 at width 4 gets three zeros and becomes "0007", while
  // width 0 adds none.
  for (size_t n = count; n < static_cast<size_t>(width > 0 ? width : 0); ++n)
    *p++ = '0';
  memcpy(p, d, count);
  return p + count;
}

char *PutSigned(char *p, long value) {
  if (value < 0) {
    *p++ = '-';
    // Subtracting as unsigned gives the right magnitude even for the lowest long, whose plain
    // negation would overflow.
    return PutDigits(p, 0UL - static_cast<unsigned long>(value), 0);
  }
  return PutDigits(p, static_cast<unsigned long>(value), 0);
}

char *PutString(char *p, const char *s) {
  const size_t n = strlen(s);
  memcpy(p, s, n);
  return p + n;
}

template <size_t N> char *PutLiteral(char *p, const char (&s)[N]) {
  memcpy(p, s, N - 1);
  return p + N - 1;
}

void FillTimeCache(const struct ::tm &local, SyslogTimeCache *cache) {
  const int key[7] = {local.tm_year,
                      local.tm_mon,
                      local.tm_mday,
                      local.tm_hour,
                      local.tm_min,
                      local.tm_sec,
                      static_cast<int>(local.tm_gmtoff)};
  // The key is stored before the year is checked, so a time that cannot be expressed is remembered
  // as invalid too.
  memcpy(cache->key, key, sizeof(key));
  const int year = local.tm_year + 1900;
  cache->valid = year >= 0 && year <= 9999;
  if (!cache->valid)
    return;
  // Fills exactly 20 bytes, up to and including the dot, with no NUL; PutFixedHeader copies that
  // same count.
  char *p = cache->date_time;
  p = PutDigits(p, static_cast<unsigned long>(year), 4);
  *p++ = '-';
  p = PutTwo(p, static_cast<unsigned>(local.tm_mon + 1));
  *p++ = '-';
  p = PutTwo(p, static_cast<unsigned>(local.tm_mday));
  *p++ = 'T';
  p = PutTwo(p, static_cast<unsigned>(local.tm_hour));
  *p++ = ':';
  p = PutTwo(p, static_cast<unsigned>(local.tm_min));
  *p++ = ':';
  // A leap second (60) is not a TIME-SECOND of RFC 5424.
  p = PutTwo(p, static_cast<unsigned>(local.tm_sec > 59 ? 59 : local.tm_sec));
  *p++ = '.';
  // An offset of -12600 seconds gives '-', then 3 hours and 30 minutes: "-03:30". The sign is
  // taken first because the divisions need a positive value.
  long offset = local.tm_gmtoff;
  p = cache->offset;
  *p++ = offset < 0 ? '-' : '+';
  if (offset < 0)
    offset = -offset;
  p = PutTwo(p, static_cast<unsigned>(offset / 3600 % 100));
  *p++ = ':';
  p = PutTwo(p, static_cast<unsigned>(offset / 60 % 60));
}

// The seconds differ most often, so they are compared first. The zone offset counts as well: when
// clocks go back, the same local time comes twice with different offsets.
bool SameSecond(const struct ::tm &local, const SyslogTimeCache &cache) {
  return cache.key[5] == local.tm_sec && cache.key[4] == local.tm_min &&
         cache.key[3] == local.tm_hour && cache.key[2] == local.tm_mday &&
         cache.key[1] == local.tm_mon && cache.key[0] == local.tm_year &&
         cache.key[6] == static_cast<int>(local.tm_gmtoff);
}

// "<PRI>1 TIMESTAMP HOST APP PROCID - "
char *PutFixedHeader(char *p, const SyslogIdentity &identity, LogSeverity severity,
                     const struct ::tm &local, int usecs, SyslogTimeCache *cache) {
  // Keeps the index inside the per-severity tables; an unknown severity is sent as an error.
  const int level = severity >= 0 && severity < NUM_SEVERITIES ? severity : TALVIK_ERROR;
  memcpy(p, identity.pri_text[level], identity.pri_len[level]);
  p += identity.pri_len[level];
  SyslogTimeCache own;
  if (cache == nullptr)
    cache = &own;
  if (!SameSecond(local, *cache))
    FillTimeCache(local, cache);
  if (!cache->valid || usecs < 0 || usecs > 999999) {
    *p++ = '-'; // NILVALUE: a time RFC 5424 cannot express
  } else {
    memcpy(p, cache->date_time, 20);
    p += 20;
    // For 123456 the three calls write "12", "34" and "56", the last two relying on PutTwo to drop
    // the higher digits.
    p = PutTwo(p, static_cast<unsigned>(usecs / 10000));
    p = PutTwo(p, static_cast<unsigned>(usecs / 100));
    p = PutTwo(p, static_cast<unsigned>(usecs));
    memcpy(p, cache->offset, 6);
    p += 6;
  }
  memcpy(p, identity.middle, identity.middle_len);
  return p + identity.middle_len;
}

// A PARAM-VALUE: '"', '\' and ']' must be escaped (RFC 5424, 6.3.3).
char *PutParamValue(char *p, const char *value, size_t max_len) {
  // The limit counts bytes before escaping, so the output can reach twice max_len. The value must
  // still end in a NUL, since strcspn searches past the limit.
  const size_t n = strnlen(value, max_len);
  // File names rarely need escaping: the C library's search for the three
  // bytes, then a plain copy.
  if (strcspn(value, "\"\\]") >= n) {
    memcpy(p, value, n);
    return p + n;
  }
  for (size_t i = 0; i < n; ++i) {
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
  for (int severity = 0; severity < NUM_SEVERITIES; ++severity) {
    char *p = identity->pri_text[severity];
    *p++ = '<';
    // PRI is facility * 8 + severity: facility 1 with a warning (4) gives 12, hence "<12>1 ".
    p = PutDigits(p, static_cast<unsigned long>(identity->facility * 8 + SyslogSeverity(severity)),
                  0);
    p = PutLiteral(p, ">1 ");
    *p = '\0';
    identity->pri_len[severity] = static_cast<size_t>(p - identity->pri_text[severity]);
  }
  // Must come last, as it joins the host and application names copied above.
  SetIdentityPid(pid, identity);
}

// Rebuilds the whole middle part, since the pid sits inside it; a forked child calls this to
// replace its parent's pid.
void SetIdentityPid(long pid, SyslogIdentity *identity) {
  *PutSigned(identity->procid, pid) = '\0';
  char *p = identity->middle;
  *p++ = ' ';
  p = PutString(p, identity->hostname);
  *p++ = ' ';
  p = PutString(p, identity->app_name);
  *p++ = ' ';
  p = PutString(p, identity->procid);
  p = PutLiteral(p, " - ");
  identity->middle_len = static_cast<size_t>(p - identity->middle);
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

// The result has no NUL and ends in a space, so the message text can follow directly as a separate
// piece of the write.
size_t FormatHeader(char *out, const SyslogIdentity &identity, LogSeverity severity,
                    const struct ::tm &local, int usecs, const char *file, int line, long tid,
                    SyslogTimeCache *cache) {
  char *p = PutFixedHeader(out, identity, severity, local, usecs, cache);
  // The id is spelled out here to be part of one literal; it has to match kStructuredDataId.
  p = PutLiteral(p, "[talvik@32473 file=\"");
  p = PutParamValue(p, file != nullptr ? file : "", 256);
  p = PutLiteral(p, "\" line=\"");
  p = PutSigned(p, line);
  p = PutLiteral(p, "\" tid=\"");
  p = PutSigned(p, tid);
  p = PutLiteral(p, "\"] ");
  return static_cast<size_t>(p - out);
}

size_t FormatDropReport(char *out, size_t out_size, const SyslogIdentity &identity,
                        const struct ::tm &local, int usecs, uint64_t count) {
  char head[kMaxHeaderLen];
  // Without a cache passed in, the time is rendered into a temporary one. The head has no NUL, so
  // its length goes to snprintf as the precision.
  char *p = PutFixedHeader(head, identity, TALVIK_WARNING, local, usecs, nullptr);
  const size_t head_len = static_cast<size_t>(p - head);
  const int n =
      snprintf(out, out_size,
               "%.*s[%s dropped=\"%llu\"] %llu messages dropped: the queue of the remote "
               "log was full",
               static_cast<int>(head_len), head, kStructuredDataId,
               static_cast<unsigned long long>(count), static_cast<unsigned long long>(count));
  if (n < 0)
    return 0;
  // snprintf returns the length it wanted, which can exceed what fits; out_size must not be 0.
  return static_cast<size_t>(n) < out_size ? static_cast<size_t>(n) : out_size - 1;
}

// Cuts without splitting a character: for the bytes 61 C3 A9 and limit 2, text[2] is a
// continuation byte, so the cut moves back to 1 and drops the whole two-byte character. Reading
// text[cut] stays in range because len is greater than limit here.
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
