// The collector address of a remote syslog sink: "tcp://host:port",
// "udp://host:port", "tls://host:port", or a bare "host:port".
#ifndef TALVIK_SINKS_SYSLOG_URL_H_
#define TALVIK_SINKS_SYSLOG_URL_H_

#include <string>

#include "talvik/export.h"

namespace talvik {
namespace sinks {

enum class SyslogTransportKind { kTcp, kUdp, kTls };

struct SyslogUrl {
  SyslogTransportKind kind = SyslogTransportKind::kTcp;
  std::string host; // without the brackets of an IPv6 literal
  std::string port;
};

// Parses `text`; on failure returns false with the reason in `error`. A
// missing port is 514 (tcp, udp) or 6514 (tls, RFC 5425). Without a scheme,
// a loopback host gets tcp and every other host tls, so that plaintext
// never leaves the machine unless the URL asks for it.
TALVIK_EXPORT bool ParseSyslogUrl(const std::string &text, SyslogUrl *url, std::string *error);

TALVIK_EXPORT bool IsLoopbackHost(const std::string &host);

} // namespace sinks
} // namespace talvik

#endif // TALVIK_SINKS_SYSLOG_URL_H_
