// RFC 5424 message text: the header, the structured data that carries the
// source position and thread, and the severity mapping. Pure functions over
// caller buffers; nothing here allocates.
#ifndef TALVIK_SINKS_SYSLOG_FORMAT_H_
#define TALVIK_SINKS_SYSLOG_FORMAT_H_

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "talvik/export.h"
#include "talvik/log_severity.h"

namespace talvik {
namespace sinks {

// The private SD-ID of the structured data element (RFC 5424, 7.2.2: a
// name, "@" and an IANA private enterprise number). 32473 is the number
// IANA reserves for documentation and examples (RFC 5612), so it can clash
// with no registered owner's element.
extern TALVIK_EXPORT const char kStructuredDataId[];

// The longest header FormatHeader writes: PRI, version, time, 255 bytes of
// host, 48 of app-name, procid, msgid and the structured data element with
// a file name of up to 256 bytes, each possibly escaped.
const size_t kMaxHeaderLen = 1200;

// The fields of a message that stay the same for a sink.
struct SyslogIdentity {
  int facility = 1;        // 0..23
  char hostname[256] = {}; // printable US-ASCII only, "-" when unknown
  char app_name[49] = {};  // the same, at most 48 bytes
  char procid[24] = {};    // decimal process id
  // Made from the fields above: "<PRI>1 " per severity, and
  // " HOST APP PROCID - " that follows the time.
  char pri_text[NUM_SEVERITIES][8] = {};
  size_t pri_len[NUM_SEVERITIES] = {};
  char middle[340] = {};
  size_t middle_len = 0;
};

// The time text of the last second a thread formatted, so that a message
// in the same second copies it instead of printing nine numbers.
struct SyslogTimeCache {
  int key[7] = {-1, -1, -1, -1, -1, -1, -1};
  char date_time[24] = {}; // "YYYY-MM-DDTHH:MM:SS."
  char offset[8] = {};     // "+HH:MM"
  bool valid = false;      // false: RFC 5424 cannot express this time
};

// Fills `identity` from the given host and program names and process id,
// replacing bytes RFC 5424 does not allow in those fields with '_' and
// cutting them to their maximum lengths.
TALVIK_EXPORT void MakeIdentity(int facility, const char *hostname, const char *app_name, long pid,
                                SyslogIdentity *identity);
// Replaces the process id only (a forked child).
TALVIK_EXPORT void SetIdentityPid(long pid, SyslogIdentity *identity);

// The syslog severity of a message: INFO 6 (informational), WARNING 4,
// ERROR 3, FATAL 2 (critical); anything else 3.
TALVIK_EXPORT int SyslogSeverity(LogSeverity severity);

// "<PRI>1 TIMESTAMP HOST APP PROCID - [talvik@32473 file=".." line=".."
// tid=".."] " into `out` (at least kMaxHeaderLen bytes); returns its length.
// The time is `local` (a localtime_r result, with its tm_gmtoff) plus
// `usecs`. `file` is cut to 256 bytes; '"', '\' and ']' are escaped.
// `cache` may be null; given, it is the calling thread's own.
TALVIK_EXPORT size_t FormatHeader(char *out, const SyslogIdentity &identity, LogSeverity severity,
                                  const struct ::tm &local, int usecs, const char *file, int line,
                                  long tid, SyslogTimeCache *cache = nullptr);

// The header of the message that reports `count` dropped messages: as
// above with severity WARNING and [talvik@32473 dropped="count"] as its
// structured data, followed by the text; returns the whole length.
TALVIK_EXPORT size_t FormatDropReport(char *out, size_t out_size, const SyslogIdentity &identity,
                                      const struct ::tm &local, int usecs, uint64_t count);

// The length of the longest prefix of `text` of at most `limit` bytes that
// does not end inside a UTF-8 sequence.
TALVIK_EXPORT size_t Utf8Prefix(const char *text, size_t len, size_t limit);

} // namespace sinks
} // namespace talvik

#endif // TALVIK_SINKS_SYSLOG_FORMAT_H_
