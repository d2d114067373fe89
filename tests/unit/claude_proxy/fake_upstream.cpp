/*
 * Plays the server side of HTTP/1.1 on the sockets its listener hands over. Each run of serve
 * reads requests one after another from one connection, records them, asks the handler for a reply
 * and writes it whole or in chunks. A reply that is written to its end keeps the connection for
 * the next request, while an endless, silent or cut one ends it. The recorded calls and the count
 * of abandoned replies are shared with the test's thread and guarded by one mutex.
 */
#include "unit/claude_proxy/fake_upstream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace lumenhold::claude_proxy::testing {

namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
    // gone into an error return; without it SIGPIPE could end the test process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The size is in hexadecimal: 26 bytes give "1a". Empty data would give "0\r\n\r\n", which is the
// mark that ends a chunked reply.
std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char can hold, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string reason(int status) { return status < 400 ? "OK" : "Error"; }

}  // namespace

FakeUpstream::FakeUpstream(Handler handler)
    : handler_(std::move(handler)), listener_([this](int fd) { serve(fd); }) {}

std::string FakeUpstream::base_url() const {
  return "http://127.0.0.1:" + std::to_string(listener_.port());
}

std::vector<UpstreamCall> FakeUpstream::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeUpstream::connections() const { return listener_.accepted(); }

bool FakeUpstream::wait_for_abandoned(int n, int seconds) {
  std::unique_lock lock(mutex_);
  // The condition is tested before the first wait, so replies abandoned before this call count
  // too. False means the time ran out.
  return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return abandoned_ >= n; });
}

void FakeUpstream::serve(int fd) {
  // Lives as long as the connection: bytes read beyond one request are the start of the next.
  std::string buffer;
  char block[16384];
  for (;;) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, block, sizeof block, 0);
      if (n <= 0) return;
      buffer.append(block, static_cast<std::size_t>(n));
    }
    UpstreamCall call;
    std::string head = buffer.substr(0, head_end);
    buffer.erase(0, head_end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.find(' ', sp1 + 1);
    call.method = request_line.substr(0, sp1);
    call.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    // line_end stands on the break before the next header line. The head was cut before its blank
    // line, so the last header has no break after it and npos ends the loop.
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line =
          head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // Of two headers with the same name the later value stays.
      call.headers[lower(line.substr(0, colon))] = value;
    }
    const std::size_t length =
        call.headers.count("content-length") ? std::stoul(call.headers["content-length"]) : 0;
    while (buffer.size() < length) {
      const ssize_t n = ::recv(fd, block, sizeof block, 0);
      if (n <= 0) return;
      buffer.append(block, static_cast<std::size_t>(n));
    }
    call.body = buffer.substr(0, length);
    buffer.erase(0, length);
    {
      // Held for the push alone, so the handler runs unlocked. The call is visible in calls()
      // before its reply is written.
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    const ScriptedReply reply = handler_(call);
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    out += "Content-Type: " + reply.content_type + "\r\n";
    for (const auto& line : reply.headers) out += line + "\r\n";
    // The body is sent only when there are no chunks and no flag is set; in the other cases it is
    // ignored.
    if (reply.chunks.empty() && !reply.endless && !reply.then_silent && !reply.cut) {
      out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      if (!write_all(fd, out)) return;
      continue;
    }
    out += "Transfer-Encoding: chunked\r\n\r\n";
    if (!write_all(fd, out)) return;
    bool ok = true;
    // After a failed write the remaining chunks are skipped.
    for (const auto& c : reply.chunks) ok = ok && write_all(fd, chunk(c));
    if (reply.endless) {
      // Repeats the last scripted chunk, or an empty event when there is none.
      const std::string filler = chunk(reply.chunks.empty() ? "data: {}\n\n" : reply.chunks.back());
      while (ok) ok = write_all(fd, filler);
    } else if (reply.then_silent) {
      // Blocks until the client closes or the connection fails; anything it still sends is
      // dropped.
      while (::recv(fd, block, sizeof block, 0) > 0) {
      }
      ok = false;
    }
    if (reply.endless || reply.then_silent) {
      std::lock_guard lock(mutex_);
      // Reached only once a write or read has shown that the client is gone, which is what
      // wait_for_abandoned counts.
      ++abandoned_;
      changed_.notify_all();
      return;
    }
    if (reply.cut) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    if (!ok || !write_all(fd, "0\r\n\r\n")) return;
  }
}

}  // namespace lumenhold::claude_proxy::testing
