// Collector addresses: schemes, default ports, IPv6 literals, plaintext only
// where the address asks for it or stays on the machine.

#include "sinks/syslog_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using talvik::sinks::ParseSyslogUrl;
using talvik::sinks::SyslogTransportKind;
using talvik::sinks::SyslogUrl;

// With `ok` false the kind, host and port are fillers that the test does not compare.
struct UrlCase {
  const char *text;
  bool ok;
  SyslogTransportKind kind;
  const char *host;
  const char *port;
};

class SyslogUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(SyslogUrlTest, Parses) {
  const UrlCase &c = GetParam();
  SyslogUrl url;
  std::string error;
  // Stops here on a wrong outcome, since the fields checked below mean something only after a
  // successful parse.
  ASSERT_EQ(ParseSyslogUrl(c.text, &url, &error), c.ok) << c.text << ": " << error;
  if (!c.ok) {
    // A refused address must also come with a message saying why.
    EXPECT_FALSE(error.empty()) << c.text;
    return;
  }
  EXPECT_EQ(url.kind, c.kind) << c.text;
  EXPECT_EQ(url.host, c.host) << c.text;
  EXPECT_EQ(url.port, c.port) << c.text;
}

const SyslogTransportKind kTcp = SyslogTransportKind::kTcp;
const SyslogTransportKind kUdp = SyslogTransportKind::kUdp;
const SyslogTransportKind kTls = SyslogTransportKind::kTls;

// The default port is 514 for tcp and udp and 6514 for tls. Without a scheme, loopback names get
// tcp and other hosts get tls, even a private one such as 10.0.0.1. An IPv6 host needs brackets,
// which are stripped from the result; in "::1:514" the port could not be told from the address.
// Ports run from 1 to 65535, and the twenty-digit one would overflow 64 bits. One trailing slash
// is accepted, a longer path is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyslogUrlTest,
    ::testing::Values(
        UrlCase{"tcp://127.0.0.1:5140", true, kTcp, "127.0.0.1", "5140"},
        UrlCase{"udp://logs.example:514", true, kUdp, "logs.example", "514"},
        UrlCase{"tls://logs.example:6514", true, kTls, "logs.example", "6514"},
        UrlCase{"tcp://logs.example", true, kTcp, "logs.example", "514"},
        UrlCase{"udp://logs.example/", true, kUdp, "logs.example", "514"},
        UrlCase{"tls://logs.example", true, kTls, "logs.example", "6514"},
        UrlCase{"tcp://[::1]:5140", true, kTcp, "::1", "5140"},
        UrlCase{"tls://[2001:db8::1]", true, kTls, "2001:db8::1", "6514"},
        // No scheme: plaintext only on the machine itself.
        UrlCase{"127.0.0.1:5140", true, kTcp, "127.0.0.1", "5140"},
        UrlCase{"localhost", true, kTcp, "localhost", "514"},
        UrlCase{"[::1]:70", true, kTcp, "::1", "70"},
        UrlCase{"logs.example:6514", true, kTls, "logs.example", "6514"},
        UrlCase{"10.0.0.1", true, kTls, "10.0.0.1", "6514"},
        UrlCase{"http://logs.example", false, kTcp, "", ""}, UrlCase{"tcp://", false, kTcp, "", ""},
        UrlCase{"", false, kTcp, "", ""}, UrlCase{"tcp://:514", false, kTcp, "", ""},
        UrlCase{"tcp://host:", false, kTcp, "", ""}, UrlCase{"tcp://host:0", false, kTcp, "", ""},
        UrlCase{"tcp://host:65536", false, kTcp, "", ""},
        UrlCase{"tcp://host:99999999999999999999", false, kTcp, "", ""},
        UrlCase{"tcp://host:51a", false, kTcp, "", ""},
        UrlCase{"tcp://::1:514", false, kTcp, "", ""}, UrlCase{"tcp://[::1", false, kTcp, "", ""},
        UrlCase{"tcp://[::1]x", false, kTcp, "", ""},
        UrlCase{"tcp://user@host:514", false, kTcp, "", ""},
        UrlCase{"tcp://host:514/path", false, kTcp, "", ""}));

} // namespace
