// Shipping messages to a syslog collector over TCP. The collector here is a
// thread of the example itself, listening on 127.0.0.1, so that the example
// runs anywhere; point the URL at rsyslog or syslog-ng instead.
#include <talvik/logging.h>
#include <talvik/remote_syslog_sink.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

// Accepts one connection and prints the first octet-counted message.
void Collect(int listener) {
  const int fd = accept(listener, nullptr, nullptr);
  std::string received;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof(buf), 0)) > 0) {
    received.append(buf, static_cast<size_t>(n));
    const size_t space = received.find(' ');
    if (space != std::string::npos && received.size() > space + std::stoul(received)) {
      printf("collector received: %s\n", received.substr(space + 1, std::stoul(received)).c_str());
      break;
    }
  }
  close(fd);
}

} // namespace

int main(int, char **argv) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    perror("listen on 127.0.0.1");
    return 1;
  }
  std::thread collector(Collect, listener);
  const std::string url = "tcp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  talvik::InitTalvikLogging(argv[0]);
  // Ships INFO and above; Send only queues, a background thread sends.
  talvik::RemoteSyslogSink sink(url);
  if (!sink.ok()) {
    fprintf(stderr, "%s\n", sink.error().c_str());
    return 1;
  }
  talvik::AddLogSink(&sink);
  LOG(INFO) << "order 1234 shipped";
  // Before the sink goes: let the queue drain (at most two seconds).
  sink.WaitUntilDrained(2000);
  talvik::RemoveLogSink(&sink);
  printf("sent %llu, dropped %llu\n", static_cast<unsigned long long>(sink.sent()),
         static_cast<unsigned long long>(sink.dropped()));

  collector.join();
  close(listener);
  return 0;
}
