// Parsing the collector address.

#include "sinks/syslog_url.h"

#include <string.h>

namespace talvik {
namespace sinks {

// Splits a collector address into transport kind, host and port, and fills in what the text leaves
// out. ParseSyslogUrl strips the scheme and one trailing slash, separates host from port, checks
// both, and then applies defaults. Loopback is decided from the host's spelling, without a name
// lookup. Host and port are stored only on success, but a recognised scheme sets `kind` at once,
// so a failed parse may have changed it.
bool IsLoopbackHost(const std::string &host) {
  return host == "localhost" || host == "::1" || host.compare(0, 4, "127.") == 0;
}

bool ParseSyslogUrl(const std::string &text, SyslogUrl *url, std::string *error) {
  std::string rest = text;
  bool have_scheme = false;
  const size_t scheme_end = rest.find("://");
  if (scheme_end != std::string::npos) {
    const std::string scheme = rest.substr(0, scheme_end);
    if (scheme == "tcp") {
      url->kind = SyslogTransportKind::kTcp;
    } else if (scheme == "udp") {
      url->kind = SyslogTransportKind::kUdp;
    } else if (scheme == "tls") {
      url->kind = SyslogTransportKind::kTls;
    } else {
      *error = "unknown scheme \"" + scheme + "\" (use tcp://, udp:// or tls://)";
      return false;
    }
    have_scheme = true;
    rest = rest.substr(scheme_end + 3);
  }
  if (!rest.empty() && rest.back() == '/')
    rest.pop_back();
  if (rest.empty()) {
    *error = "no host";
    return false;
  }
  std::string host;
  std::string port;
  if (rest[0] == '[') {
    // For "[::1]:6514" the bracket closes at index 4, so the host is "::1" and the remainder
    // ":6514".
    const size_t close = rest.find(']');
    if (close == std::string::npos) {
      *error = "unterminated [ of an IPv6 address";
      return false;
    }
    host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        *error = "unexpected text after ]";
        return false;
      }
      port = after.substr(1);
      if (port.empty()) {
        *error = "empty port";
        return false;
      }
    }
  } else {
    const size_t colon = rest.rfind(':');
    if (colon != std::string::npos && rest.find(':') != colon) {
      *error = "an IPv6 address needs brackets: [address]:port";
      return false;
    }
    host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) {
        *error = "empty port";
        return false;
      }
    }
  }
  if (host.empty()) {
    *error = "no host";
    return false;
  }
  for (const char c : host) {
    if (c == '/' || c == ' ' || c == '@' || c == '?' || c == '#') {
      *error = "invalid character in host \"" + host + "\"";
      return false;
    }
  }
  if (!port.empty()) {
    long value = 0;
    for (const char c : port) {
      // Testing `value` before adding a digit keeps it from overflowing: "999999" stops at its
      // sixth digit, when `value` is 99999. The check after the loop catches 0 and five-digit
      // values such as 65536.
      if (c < '0' || c > '9' || value > 65535) {
        *error = "port \"" + port + "\" is not a number from 1 to 65535";
        return false;
      }
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
      *error = "port \"" + port + "\" is not a number from 1 to 65535";
      return false;
    }
  }
  if (!have_scheme)
    url->kind = IsLoopbackHost(host) ? SyslogTransportKind::kTcp : SyslogTransportKind::kTls;
  url->host = host;
  // Needs the final `kind`: a bare "localhost" becomes tcp on 514, a bare "loghost" tls on 6514.
  url->port = !port.empty() ? port : url->kind == SyslogTransportKind::kTls ? "6514" : "514";
  return true;
}

} // namespace sinks
} // namespace talvik
