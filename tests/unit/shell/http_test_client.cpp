/*
 * Builds requests as text, sends them over a loopback socket and gathers the raw answer until the
 * peer closes or a deadline passes. One-shot requests ask the server to close, so the end of the
 * stream marks the end of the body, and only then is the answer parsed. An event stream leaves
 * that header out, keeps its socket open and searches the bytes gathered so far.
 */
#include "unit/shell/http_test_client.h"

#include "unit/support/server_pressure.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

namespace lumenhold::testing {
namespace {

using Clock = std::chrono::steady_clock;

// One send may take only part of the bytes: if 6000 of 10000 go out, the next round starts at
// offset 6000. MSG_NOSIGNAL turns a peer that has closed into a false result instead of a SIGPIPE
// that kills the test program.
bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends what arrives before `until`; false at the end of the stream or the deadline.
bool read_some(int fd, std::string& out, Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  // The cast drops fractions, so 0.9 ms left counts as none. Returning here also keeps a negative
  // timeout from poll, which would wait without limit.
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[8192];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  out.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string request_text(std::uint16_t port, const std::string& method, const std::string& target,
                         const Headers& headers, const std::string& body, bool close) {
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    std::string low = name;
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (low == "host") has_host = true;
  }
  if (!has_host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
  if (close) text += "Connection: close\r\n";
  // A POST with no body still states a length of 0, so the server need not guess where the request
  // ends.
  if (!body.empty() || method == "POST")
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

}  // namespace

HttpAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const Headers& headers, const std::string& body,
                        std::chrono::milliseconds deadline) {
  HttpAnswer answer;
  const int fd = connect_loopback(port);
  if (fd < 0) return answer;
  std::string raw;
  if (send_all(fd, request_text(port, method, target, headers, body, true))) {
    const auto until = Clock::now() + deadline;
    // A deadline that passes after the head has arrived still gives a status, with the body as far
    // as it came.
    while (read_some(fd, raw, until)) {
    }
  }
  ::close(fd);

  const std::size_t head_end = raw.find("\r\n\r\n");
  // The prefix is 9 characters long, so the status digits sit at 9 to 11.
  if (head_end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  std::size_t line = raw.find("\r\n") + 2;
  // The last header's line end is head_end itself, so the step past it stops the loop. With
  // "HTTP/1.1 200 OK" and "A: b", line starts at 17, head_end is 21 and the next line would be 23.
  while (line < head_end) {
    const std::size_t end = raw.find("\r\n", line);
    const std::string header = raw.substr(line, end - line);
    const std::size_t colon = header.find(':');
    std::string name = header.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t v = colon + 1;
    while (v < header.size() && header[v] == ' ') ++v;
    // A repeated header keeps its last value.
    answer.headers[name] = header.substr(v);
    line = end + 2;
  }
  answer.body = raw.substr(head_end + 4);
  return answer;
}

HttpAnswer invoke(std::uint16_t port, const std::string& token, const std::string& command,
                  const std::string& body, std::chrono::milliseconds deadline) {
  return http_request(port, "POST", "/api/invoke/" + command,
                      {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
                      body, deadline);
}

EventStream::EventStream(std::uint16_t port, const std::string& target) {
  fd_ = connect_loopback(port);
  if (fd_ >= 0) send_all(fd_, request_text(port, "GET", target, {}, {}, false));
}

EventStream::~EventStream() {
  if (fd_ >= 0) ::close(fd_);
}

bool EventStream::wait_for(const std::string& text, std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  // Searches before reading, so text that came earlier matches at once. Nothing is removed from
  // received_, and a second wait for the same text succeeds without a new event.
  while (received_.find(text) == std::string::npos) {
    if (fd_ < 0 || !read_some(fd_, received_, until)) return false;
  }
  return true;
}

}  // namespace lumenhold::testing
