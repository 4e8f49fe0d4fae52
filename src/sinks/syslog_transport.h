// The connection of a remote syslog sink to its collector: TCP, UDP or TLS
// over TCP. Used by the sink's background thread only.
#ifndef TALVIK_SINKS_SYSLOG_TRANSPORT_H_
#define TALVIK_SINKS_SYSLOG_TRANSPORT_H_

#include <sys/uio.h>

#include <memory>
#include <string>

#include "sinks/syslog_url.h"

namespace talvik {
namespace sinks {

class SyslogTransport {
public:
  virtual ~SyslogTransport();

  // One datagram per message (UDP) rather than a byte stream.
  virtual bool datagram() const { return false; }
  // Opens the connection within `timeout_ms`; false with the reason.
  virtual bool Connect(int timeout_ms, std::string *error) = 0;
  // Writes some of the bytes described by `iov` (one whole datagram for
  // UDP). Returns the count written, 0 when `timeout_ms` passed first, or
  // -1 with the reason when the connection is unusable.
  virtual long Write(const struct iovec *iov, int count, int timeout_ms, std::string *error) = 0;
  // True when the collector has closed or reset the connection; a stream
  // that is cut is noticed here before new messages go into it.
  virtual bool PeerGone() { return false; }
  // Closes the connection, saying goodbye where the protocol has one.
  virtual void Close() = 0;
  // Closes the file descriptor and nothing else: in a forked child, whose
  // copy of the connection still belongs to the parent.
  virtual void Abandon() = 0;
};

// The transport for `url`; null with the reason when it is not built in.
std::unique_ptr<SyslogTransport>
MakeSyslogTransport(const SyslogUrl &url, const std::string &ca_file, std::string *error);

// Socket helpers shared by the transports.
// A connected socket of `type` (SOCK_STREAM or SOCK_DGRAM) to host:port,
// non-blocking; -1 with the reason.
int ConnectSocket(const SyslogUrl &url, int type, int timeout_ms, std::string *error);
// Waits for `events` on `fd` up to `timeout_ms`; the poll revents, 0 on timeout.
int WaitFor(int fd, short events, int timeout_ms);

// TLS (tls_transport.cc); null with the reason when built without it.
std::unique_ptr<SyslogTransport> MakeTlsTransport(const SyslogUrl &url, const std::string &ca_file,
                                                  std::string *error);

} // namespace sinks
} // namespace talvik

#endif // TALVIK_SINKS_SYSLOG_TRANSPORT_H_
