// TLS over TCP (RFC 5425) through OpenSSL, when the build found it. The
// collector's certificate must chain to the CA file (or the system store)
// and name the host of the URL; nothing is written before the handshake
// has checked both.

#include "sinks/syslog_transport.h"

#if TALVIK_HAVE_OPENSSL

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

namespace talvik {
namespace sinks {

namespace {

// Carries the syslog stream over TLS on a non-blocking TCP socket. MakeTlsTransport prepares the
// context with the trusted authorities, and the transport reuses it for each connection. Connect
// opens the socket and runs the handshake; Write, PeerGone and Close then work on that session.
// OpenSSL calls that cannot finish ask for readability or writability, which Connect and Write
// wait for until their deadline. A write cut off by its deadline is remembered in `pending_len_`,
// which shapes both the next Write and Close.
long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Empties this thread's OpenSSL error queue, oldest entry first; the text is empty when nothing
// was queued.
std::string OpenSslErrors() {
  std::string text;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof(buf));
    if (!text.empty())
      text += "; ";
    text += buf;
  }
  return text;
}

bool IsIpAddress(const std::string &host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Owns `ctx_` from construction to destruction, while `ssl_` and `fd_` last for one connection.
class TlsTransport : public SyslogTransport {
public:
  TlsTransport(const SyslogUrl &url, SSL_CTX *ctx) : url_(url), ctx_(ctx) {}
  ~TlsTransport() override {
    Close();
    SSL_CTX_free(ctx_);
  }

  bool Connect(int timeout_ms, std::string *error) override {
    Close();
    // Taken before the TCP connect, so both phases share it: of 5000 ms, a TCP connect that takes
    // 1200 leaves 3800 for the handshake.
    const long deadline = MonotonicMs() + timeout_ms;
    fd_ = ConnectSocket(url_, SOCK_STREAM, timeout_ms, error);
    if (fd_ < 0)
      return false;
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) {
      *error = "TLS setup failed: " + OpenSslErrors();
      Abandon();
      return false;
    }
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl_);
    // An address is matched against the certificate's IP entries, a name against its DNS names.
    // Only a name is sent as SNI, which does not allow literal addresses.
    if (IsIpAddress(url_.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, url_.host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, url_.host.c_str());
      X509_VERIFY_PARAM_set1_host(param, url_.host.c_str(), 0);
    }
    for (;;) {
      // SSL_get_error also looks at the thread's error queue, so a stale entry could make a mere
      // "want read" look like a failure.
      ERR_clear_error();
      const int r = SSL_connect(ssl_);
      if (r == 1)
        return true;
      const int e = SSL_get_error(ssl_, r);
      const long left = deadline - MonotonicMs();
      if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && left > 0) {
        WaitFor(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, static_cast<int>(left));
        continue;
      }
      const long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) {
        *error = std::string("TLS handshake refused the collector's certificate: ") +
                 X509_verify_cert_error_string(verify);
      } else if (left <= 0) {
        *error = "TLS handshake timed out";
      } else {
        const std::string detail = OpenSslErrors();
        *error = "TLS handshake failed: " +
                 (detail.empty() ? std::string("the collector closed the connection") : detail);
      }
      Abandon();
      return false;
    }
  }

  long Write(const struct iovec *iov, int count, int timeout_ms, std::string *error) override {
    // One TLS record at most per call. A write that must be retried is
    // retried with the same length, as OpenSSL requires; the caller passes
    // the same bytes again from the same place.
    size_t len = 0;
    // A retry takes only the pending length, even if more bytes are now on offer. Otherwise up to
    // 16384 are gathered: from two pieces of 10000, the first whole and 6384 of the second.
    const size_t want = pending_len_ != 0 ? pending_len_ : sizeof(staging_);
    for (int i = 0; i < count && len < want; ++i) {
      size_t n = iov[i].iov_len;
      if (n > want - len)
        n = want - len;
      memcpy(staging_ + len, iov[i].iov_base, n);
      len += n;
    }
    if (len == 0)
      return 0;
    const long deadline = MonotonicMs() + timeout_ms;
    for (;;) {
      ERR_clear_error();
      const int r = SSL_write(ssl_, staging_, static_cast<int>(len));
      if (r > 0) {
        pending_len_ = 0;
        return r;
      }
      const int e = SSL_get_error(ssl_, r);
      // A write may need to read first, when the protocol has a message of its own to take in.
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        const long left = deadline - MonotonicMs();
        if (left <= 0) {
          // OpenSSL still holds this unfinished record, so the next call must offer the same
          // length again.
          pending_len_ = len;
          return 0;
        }
        WaitFor(fd_, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, static_cast<int>(left));
        continue;
      }
      const std::string detail = OpenSslErrors();
      *error = "TLS write failed: " + (detail.empty() ? std::string(strerror(errno)) : detail);
      return -1;
    }
  }

  bool PeerGone() override {
    if (ssl_ == nullptr)
      return false;
    if (WaitFor(fd_, POLLIN | POLLRDHUP, 0) == 0)
      return false;
    // The collector may send TLS records (session tickets); only the end of
    // the stream or an error counts.
    char scratch[512];
    ERR_clear_error();
    const int r = SSL_read(ssl_, scratch, sizeof(scratch));
    if (r > 0)
      return false;
    const int e = SSL_get_error(ssl_, r);
    // A "want" result means that no application data is ready, for example after a session ticket,
    // and the connection is still alive.
    return e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE;
  }

  void Close() override {
    // With a record half sent, a closing alert cannot go out in between, so the goodbye is
    // skipped.
    if (ssl_ != nullptr && pending_len_ == 0)
      SSL_shutdown(ssl_);
    Abandon();
  }

  // SSL_free sends nothing, so a forked child does not write into the parent's session. The
  // descriptor is closed separately because SSL_set_fd leaves its ownership with the caller.
  void Abandon() override {
    if (ssl_ != nullptr)
      SSL_free(ssl_);
    ssl_ = nullptr;
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
    pending_len_ = 0;
  }

private:
  const SyslogUrl url_;
  SSL_CTX *const ctx_;
  SSL *ssl_ = nullptr;
  int fd_ = -1;
  size_t pending_len_ = 0;
  char staging_[16384];
};

} // namespace

std::unique_ptr<SyslogTransport> MakeTlsTransport(const SyslogUrl &url, const std::string &ca_file,
                                                  std::string *error) {
  // No exit-time cleanup: the sender thread may still be writing at exit.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    *error = "TLS setup failed: " + OpenSslErrors();
    return nullptr;
  }
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Partial writes let SSL_write return once a record is out. The other mode lifts the demand for
  // the same buffer address on a retry, but not for the same length.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A given CA file is used instead of the system store, not in addition to it.
  const int loaded = ca_file.empty() ? SSL_CTX_set_default_verify_paths(ctx)
                                     : SSL_CTX_load_verify_locations(ctx, ca_file.c_str(), nullptr);
  if (loaded != 1) {
    *error = "cannot load the certificate authorities " +
             (ca_file.empty() ? std::string("of the system") : "of " + ca_file) + ": " +
             OpenSslErrors();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return std::unique_ptr<SyslogTransport>(new TlsTransport(url, ctx));
}

} // namespace sinks
} // namespace talvik

#else

namespace talvik {
namespace sinks {

std::unique_ptr<SyslogTransport> MakeTlsTransport(const SyslogUrl &, const std::string &,
                                                  std::string *error) {
  *error = "tls:// needs OpenSSL, and this build of talvik has none (install libssl-dev and "
           "rebuild)";
  return nullptr;
}

} // namespace sinks
} // namespace talvik

#endif
