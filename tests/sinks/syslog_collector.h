// A syslog collector inside the test program, on 127.0.0.1: TCP with
// octet-counted frames (any number of connections, one after another or at
// once) or UDP datagrams, and a parser for the RFC 5424 messages it keeps.
#ifndef TALVIK_TESTS_SINKS_SYSLOG_COLLECTOR_H_
#define TALVIK_TESTS_SINKS_SYSLOG_COLLECTOR_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvik_test {

// One RFC 5424 message, split into its fields.
struct SyslogMessage {
  int pri = -1;
  std::string timestamp, hostname, app_name, procid, msgid;
  std::string sd_id;
  std::map<std::string, std::string> params;
  std::string text;
  bool parsed = false;
};

// Moves one cursor p from field to field. A malformed message returns early with parsed still
// false and the fields read so far filled in, so callers check parsed first.
inline SyslogMessage ParseSyslog(const std::string &raw) {
  SyslogMessage m;
  size_t p = 0;
  if (raw.empty() || raw[0] != '<')
    return m;
  const size_t close = raw.find('>');
  if (close == std::string::npos)
    return m;
  m.pri = std::stoi(raw.substr(1, close - 1));
  p = close + 1;
  if (raw.compare(p, 2, "1 ") != 0)
    return m;
  p += 2;
  // The order of these pointers is the order of the header fields in the message; each ends at a
  // single space.
  std::string *fields[] = {&m.timestamp, &m.hostname, &m.app_name, &m.procid, &m.msgid};
  for (std::string *f : fields) {
    const size_t sp = raw.find(' ', p);
    if (sp == std::string::npos)
      return m;
    *f = raw.substr(p, sp - p);
    p = sp + 1;
  }
  if (raw.compare(p, 1, "[") == 0) {
    ++p;
    const size_t sp = raw.find(' ', p);
    m.sd_id = raw.substr(p, sp - p);
    p = sp;
    while (p < raw.size() && raw[p] == ' ') {
      ++p;
      const size_t eq = raw.find("=\"", p);
      if (eq == std::string::npos)
        return m;
      const std::string name = raw.substr(p, eq - p);
      p = eq + 2;
      std::string value;
      // A backslash is dropped and the character after it taken as it is, so an escaped quote does
      // not end the value: a\"b is stored as a"b.
      while (p < raw.size() && raw[p] != '"') {
        if (raw[p] == '\\' && p + 1 < raw.size())
          ++p;
        value += raw[p++];
      }
      m.params[name] = value;
      // Steps over the closing quote. If the text ended before one came, p is now past the end and
      // the check after the loop returns the message as not parsed.
      ++p;
    }
    if (p >= raw.size() || raw[p] != ']')
      return m;
    ++p;
  } else if (raw.compare(p, 1, "-") == 0) {
    ++p;
  }
  if (p < raw.size() && raw[p] == ' ')
    ++p;
  m.text = raw.substr(p);
  m.parsed = true;
  return m;
}

// One background thread, in Run, accepts and reads; the test's thread only looks at the results.
// The mutex guards messages_ and garbage_, the flags and the counter are atomic, and connections_
// belongs to the background thread until Stop has joined it.
class SyslogCollector {
public:
  enum Kind { kTcp, kUdp };

  // Listens on an ephemeral port, or on `port` (to come back after Stop).
  explicit SyslogCollector(Kind kind, int port = 0) : kind_(kind) {
    listen_fd_ = socket(AF_INET, kind == kTcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    const int one = 1;
    // Lets a new collector bind the port of a stopped one while old connections on it still linger
    // in the kernel.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bound_ = bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
    // With port 0 the kernel picks the port, so it has to be read back for port() and url().
    socklen_t len = sizeof(addr);
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (kind == kTcp)
      listen(listen_fd_, 16);
    if (kind == kUdp) {
      const int big = 8 << 20;
      setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    }
    // Started last, because Run uses the listening socket at once.
    thread_ = std::thread([this] { Run(); });
  }

  ~SyslogCollector() { Stop(); }

  bool bound() const { return bound_; }
  int port() const { return port_; }
  std::string url() const {
    return std::string(kind_ == kTcp ? "tcp" : "udp") + "://127.0.0.1:" + std::to_string(port_);
  }

  // Accepted connections are kept open but never read while paused.
  void SetReading(bool reading) { reading_.store(reading); }

  // Closes the listener and every connection.
  void Stop() {
    // Only the first call does the work, so the destructor after an explicit Stop neither joins
    // nor closes twice.
    if (stop_.exchange(true))
      return;
    // Joined before anything is closed, since Run still polls these descriptors. Its poll timeout
    // of 20 ms bounds the wait when it is idle.
    thread_.join();
    for (int fd : connections_)
      close(fd);
    connections_.clear();
    close(listen_fd_);
  }

  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }
  int Connections() { return accepted_.load(); }

  // Waits (bounded) until at least `n` messages are in.
  bool WaitForCount(size_t n, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count() >= n)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look, so a message that came during the final sleep still counts and a timeout of 0
    // checks once.
    return Count() >= n;
  }

  // Bytes that did not form a whole frame (a framing fault).
  std::string Garbage() {
    std::lock_guard<std::mutex> lock(mutex_);
    return garbage_;
  }

private:
  void Run() {
    // Runs parallel to connections_: the same index holds that connection's bytes that do not yet
    // make a whole frame. Both are extended and erased together.
    std::vector<std::string> buffers;
    while (!stop_.load()) {
      std::vector<pollfd> fds;
      // Rebuilt each round with the listener at index 0. While reading is paused the connections
      // are left out, so their senders' data backs up, yet new connections are still accepted.
      fds.push_back({listen_fd_, POLLIN, 0});
      if (reading_.load()) {
        for (int fd : connections_)
          fds.push_back({fd, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 20) <= 0)
        continue;
      if (fds[0].revents & POLLIN) {
        if (kind_ == kUdp) {
          // Larger than the biggest UDP datagram, so none is cut short here.
          char buf[70000];
          const ssize_t n = recv(listen_fd_, buf, sizeof(buf), 0);
          if (n >= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.emplace_back(buf, static_cast<size_t>(n));
          }
        } else {
          const int fd = accept(listen_fd_, nullptr, nullptr);
          if (fd >= 0) {
            connections_.push_back(fd);
            buffers.emplace_back();
            accepted_.fetch_add(1);
          }
        }
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        // Looked up by descriptor because an erase earlier in this pass shifts the indexes: once
        // the connection of fds[1] is gone, that of fds[2] sits at index 0, not 1.
        size_t index = 0;
        while (connections_[index] != fds[i].fd)
          ++index;
        char buf[65536];
        const ssize_t n = recv(fds[i].fd, buf, sizeof(buf), 0);
        if (n <= 0) {
          close(fds[i].fd);
          // Bytes left over at the end of a connection are a frame that was cut off.
          if (!buffers[index].empty()) {
            std::lock_guard<std::mutex> lock(mutex_);
            garbage_ += buffers[index];
          }
          connections_.erase(connections_.begin() + static_cast<long>(index));
          buffers.erase(buffers.begin() + static_cast<long>(index));
          continue;
        }
        std::string &b = buffers[index];
        b.append(buf, static_cast<size_t>(n));
        size_t p = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes out as many whole frames as the buffer holds. With "5 hello3 ab", the first round
        // stores "hello" and moves p to 7; the second wants 3 bytes, finds 2 and stops, so "3 ab"
        // stays for the next read.
        for (;;) {
          const size_t sp = b.find(' ', p);
          const std::string count = b.substr(p, sp == std::string::npos ? sp : sp - p);
          // Digits without a space yet, or nothing at all, may be a count still arriving, so this
          // waits for more.
          if (sp == std::string::npos && count.find_first_not_of("0123456789") == std::string::npos)
            break;
          if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) {
            // Not a frame: kept for the test to see, and the connection is
            // closed as a collector would.
            garbage_ += b.substr(p);
            // Marks the whole buffer as used, so the same bytes are not added to garbage_ again on
            // closing. The descriptor is only shut down here; the branch for a failed or empty
            // recv closes it and erases its entries.
            p = b.size();
            shutdown(fds[i].fd, SHUT_RDWR);
            break;
          }
          const size_t len = std::stoul(count);
          if (b.size() - sp - 1 < len)
            break;
          messages_.push_back(b.substr(sp + 1, len));
          p = sp + 1 + len;
        }
        b.erase(0, p);
      }
    }
  }

  const Kind kind_;
  int listen_fd_ = -1;
  int port_ = 0;
  bool bound_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reading_{true};
  // Counts connections accepted over the collector's life, not those open now.
  std::atomic<int> accepted_{0};
  std::vector<int> connections_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::string garbage_;
};

} // namespace talvik_test

#endif // TALVIK_TESTS_SINKS_SYSLOG_COLLECTOR_H_
