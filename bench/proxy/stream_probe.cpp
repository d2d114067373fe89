// Times streamed replies: for each of --streams requests it measures the time
// to the first event carrying a mock send time, and for every such event the
// delay from the mock's send time to its arrival here (same machine, same
// monotonic clock). Prints "ttfe_ms_median", "event_delay_ms_median" and
// "event_delay_ms_p99".
//
//   stream_probe <port> <path> <body> <header> [--streams N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

long long mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const int port = std::atoi(argv[1]);
  const std::string path = argv[2], body = argv[3], header = argv[4];
  int streams = 10;
  for (int i = 5; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--streams") == 0) streams = std::atoi(argv[i + 1]);
  std::vector<double> ttfe, delays;
  for (int s = 0; s < streams; ++s) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
    const std::string req =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + header +
        "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    const long long start = mono_ns();
    ::send(fd, req.data(), req.size(), 0);
    std::string pending;
    char buf[65536];
    bool first = true;
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      const long long now = mono_ns();
      pending.append(buf, static_cast<std::size_t>(n));
      // The last chunk of a chunked body; the mock keeps the connection open.
      const bool done = pending.find("\r\n0\r\n\r\n") != std::string::npos;
      std::size_t at;
      while ((at = pending.find("t=")) != std::string::npos) {
        const std::size_t end = pending.find(';', at);
        if (end == std::string::npos) break;
        const long long sent = std::atoll(pending.c_str() + at + 2);
        delays.push_back(static_cast<double>(now - sent) / 1e6);
        if (first) {
          ttfe.push_back(static_cast<double>(now - start) / 1e6);
          first = false;
        }
        pending.erase(0, end + 1);
      }
      if (done) break;
      if (pending.size() > 4096) pending.erase(0, pending.size() - 64);
    }
    ::close(fd);
  }
  std::printf(
      "ttfe_ms_median %.3f\nevent_delay_ms_median %.3f\nevent_delay_ms_p99 %.3f\nevents %zu\n",
      pct(ttfe, 0.5), pct(delays, 0.5), pct(delays, 0.99), delays.size());
}
