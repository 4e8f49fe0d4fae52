// Plain TCP and UDP transports.

#include "sinks/syslog_transport.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace talvik {
namespace sinks {

// Opens and drives plain TCP and UDP connections, and picks the transport that fits a parsed URL.
// MakeSyslogTransport only builds the object; Connect must succeed before Write has a socket to
// use. ConnectSocket resolves the host and tries its addresses in turn, returning a non-blocking
// descriptor that SocketTransport then owns. As no socket call blocks by itself, WaitFor supplies
// the waiting, through poll.
SyslogTransport::~SyslogTransport() {}

int WaitFor(int fd, short events, int timeout_ms) {
  struct pollfd p;
  p.fd = fd;
  p.events = events;
  p.revents = 0;
  const int r = poll(&p, 1, timeout_ms);
  return r > 0 ? p.revents : 0;
}

namespace {

long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Relies on the GNU strerror_r, which returns the text and may leave `buf` untouched, so the
// result is taken from the return value.
std::string ErrnoText(int err) {
  char buf[128];
  return std::string(strerror_r(err, buf, sizeof(buf)));
}

class SocketTransport : public SyslogTransport {
public:
  SocketTransport(const SyslogUrl &url, int type) : url_(url), type_(type) {}
  ~SocketTransport() override { Close(); }

  bool datagram() const override { return type_ == SOCK_DGRAM; }

  bool Connect(int timeout_ms, std::string *error) override {
    Close();
    fd_ = ConnectSocket(url_, type_, timeout_ms, error);
    return fd_ >= 0;
  }

  long Write(const struct iovec *iov, int count, int timeout_ms, std::string *error) override {
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    // msg_iov is not const in msghdr, but sendmsg only reads the array.
    msg.msg_iov = const_cast<struct iovec *>(iov);
    msg.msg_iovlen = static_cast<size_t>(count);
    for (;;) {
      // MSG_NOSIGNAL: a collector that went away must not kill the host.
      const ssize_t n = sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (n >= 0)
        return static_cast<long>(n);
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
        // Each wait gets the full `timeout_ms`. Error events such as POLLERR also count as ready,
        // so the next sendmsg picks up the actual errno.
        if (WaitFor(fd_, POLLOUT, timeout_ms) == 0)
          return 0;
        continue;
      }
      *error = ErrnoText(errno);
      return -1;
    }
  }

  bool PeerGone() override {
    if (fd_ < 0 || type_ != SOCK_STREAM)
      return false;
    const int revents = WaitFor(fd_, POLLIN | POLLRDHUP, 0);
    if (revents == 0)
      return false;
    // A collector sends nothing: readable means closed, reset, or bytes
    // that are thrown away.
    char scratch[512];
    // Zero bytes from recv is an orderly close. At most 512 bytes are dropped per call, so a close
    // queued behind data shows up in a later call.
    const ssize_t n = recv(fd_, scratch, sizeof(scratch), MSG_DONTWAIT);
    if (n > 0)
      return false;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  void Close() override {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

  // Plain sockets have no goodbye message, and closing a forked child's descriptor leaves the
  // parent's connection open.
  void Abandon() override { Close(); }

private:
  const SyslogUrl url_;
  const int type_;
  int fd_ = -1;
};

} // namespace

int ConnectSocket(const SyslogUrl &url, int type, int timeout_ms, std::string *error) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = type;
  hints.ai_flags = AI_NUMERICSERV;
  struct addrinfo *addresses = nullptr;
  const int gai = getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &addresses);
  if (gai != 0) {
    *error = "cannot resolve " + url.host + ": " + gai_strerror(gai);
    return -1;
  }
  // One deadline covers all addresses and starts after name resolution. With 5000 ms, a first
  // address that fails after 3000 leaves 2000 for the rest.
  const long deadline = MonotonicMs() + timeout_ms;
  int fd = -1;
  for (struct addrinfo *a = addresses; a != nullptr; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *error = "socket: " + ErrnoText(errno);
      continue;
    }
    int r = connect(fd, a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      const long left = deadline - MonotonicMs();
      if (WaitFor(fd, POLLOUT, left > 0 ? static_cast<int>(left) : 0) == 0) {
        *error = "connect to " + url.host + ":" + url.port + ": timed out";
        close(fd);
        fd = -1;
        continue;
      }
      // Writability only says that the attempt has ended; SO_ERROR says how. Its value goes into
      // errno so that the failure text below serves both immediate and delayed errors.
      int soerr = 0;
      socklen_t soerr_len = sizeof(soerr);
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &soerr_len);
      errno = soerr;
      r = soerr == 0 ? 0 : -1;
    }
    if (r == 0)
      break;
    *error = "connect to " + url.host + ":" + url.port + ": " + ErrnoText(errno);
    close(fd);
    fd = -1;
  }
  // `error` may still hold the reason of an earlier address when a later one connected, so callers
  // must go by the descriptor.
  freeaddrinfo(addresses);
  return fd;
}

std::unique_ptr<SyslogTransport>
MakeSyslogTransport(const SyslogUrl &url, const std::string &ca_file, std::string *error) {
  switch (url.kind) {
  case SyslogTransportKind::kTcp:
    return std::unique_ptr<SyslogTransport>(new SocketTransport(url, SOCK_STREAM));
  case SyslogTransportKind::kUdp:
    return std::unique_ptr<SyslogTransport>(new SocketTransport(url, SOCK_DGRAM));
  case SyslogTransportKind::kTls:
    return MakeTlsTransport(url, ca_file, error);
  }
  *error = "unknown transport";
  return nullptr;
}

} // namespace sinks
} // namespace talvik
