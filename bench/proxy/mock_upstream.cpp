// Loopback mock of an OpenAI chat-completions upstream for the proxy
// benchmark. One thread per connection, keep-alive; an unpaced stream goes
// out in one write, as a bare server's would. A request whose body has
// "stream":true gets an SSE stream of max_tokens events (default 200), each
// carrying its send time (CLOCK_MONOTONIC ns) as its text; streams of 200
// events or more are paced by --pace-us between events. Other requests get
// one small whole reply. Requests to /v1/messages get the same in Anthropic
// form.
//
//   mock_upstream [--pace-us N]     prints "port N" once listening
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

namespace {

long g_pace_us = 0;

const std::string kWhole =
    R"({"id":"chatcmpl-bench","object":"chat.completion","model":"bench-model","choices":[{"index":0,"message":{"role":"assistant","content":"Hello from the mock upstream."},"finish_reason":"stop"}],"usage":{"prompt_tokens":12,"completion_tokens":7}})";

// The same answers in Anthropic form, for requests to /v1/messages (the
// proxy passing through).
const std::string kAnthropicWhole =
    R"({"id":"msg_bench","type":"message","role":"assistant","model":"bench-model","content":[{"type":"text","text":"Hello from the mock upstream."}],"stop_reason":"end_turn","stop_sequence":null,"usage":{"input_tokens":12,"output_tokens":7}})";

long long mono_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A stream's chunks: gathered and sent in one write unless paced, when each
// goes out at once.
struct ChunkWriter {
  int fd;
  bool paced;
  std::string out;

  bool chunk(const std::string& data) {
    char head[32];
    const int h = std::snprintf(head, sizeof head, "%zx\r\n", data.size());
    out.append(head, static_cast<std::size_t>(h));
    out += data;
    out += "\r\n";
    return paced ? flush() : true;
  }
  bool raw(const std::string& data) {
    out += data;
    return paced ? flush() : true;
  }
  bool flush() {
    const bool ok = write_all(fd, out.data(), out.size());
    out.clear();
    return ok;
  }
};

long events_of(const std::string& body) {
  const auto at = body.find("\"max_tokens\":");
  if (at == std::string::npos) return 200;
  return std::max(1L, std::atol(body.c_str() + at + 13));
}

void serve(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string buf;
  char block[65536];
  for (;;) {
    std::size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, block, sizeof block, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      buf.append(block, static_cast<std::size_t>(n));
    }
    std::size_t length = 0;
    for (const char* name : {"Content-Length:", "content-length:"}) {
      const auto at = buf.find(name);
      if (at != std::string::npos && at < head_end)
        length = std::strtoul(buf.c_str() + at + 15, nullptr, 10);
    }
    while (buf.size() < head_end + 4 + length) {
      const ssize_t n = ::recv(fd, block, sizeof block, 0);
      if (n <= 0) {
        ::close(fd);
        return;
      }
      buf.append(block, static_cast<std::size_t>(n));
    }
    const bool anthropic = buf.compare(0, 18, "POST /v1/messages ") == 0;
    const std::string body = buf.substr(head_end + 4, length);
    buf.erase(0, head_end + 4 + length);
    const bool stream = body.find("\"stream\":true") != std::string::npos;
    if (!stream) {
      const std::string& reply = anthropic ? kAnthropicWhole : kWhole;
      const std::string out =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(reply.size()) + "\r\n\r\n" + reply;
      if (!write_all(fd, out.data(), out.size())) break;
      continue;
    }
    const long events = events_of(body);
    const bool paced = events >= 200 && g_pace_us > 0;
    static const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    ChunkWriter w{fd, paced, {}};
    bool ok = w.raw(head);
    if (anthropic) {
      ok = ok && w.chunk(
                     "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{"
                     "\"id\":\"msg_bench\",\"type\":\"message\",\"role\":\"assistant\","
                     "\"model\":\"bench-model\",\"content\":[],\"stop_reason\":null,"
                     "\"usage\":{\"input_tokens\":12,\"output_tokens\":0}}}\n\n"
                     "event: content_block_start\ndata: {\"type\":\"content_block_start\","
                     "\"index\":0,\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n");
      for (long i = 0; ok && i < events; ++i) {
        if (paced && i > 0) std::this_thread::sleep_for(std::chrono::microseconds(g_pace_us));
        ok = w.chunk(
            "event: content_block_delta\ndata: {\"type\":\"content_block_delta\","
            "\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"t=" +
            std::to_string(mono_ns()) + ";\"}}\n\n");
      }
      ok = ok && w.chunk(
                     "event: content_block_stop\ndata: {\"type\":\"content_block_stop\","
                     "\"index\":0}\n\nevent: message_delta\ndata: {\"type\":"
                     "\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":"
                     "{\"output_tokens\":7}}\n\nevent: message_stop\ndata: {\"type\":"
                     "\"message_stop\"}\n\n");
      ok = ok && w.raw("0\r\n\r\n") && w.flush();
      if (!ok) break;
      continue;
    }
    for (long i = 0; ok && i < events; ++i) {
      if (paced && i > 0) std::this_thread::sleep_for(std::chrono::microseconds(g_pace_us));
      const std::string ev =
          "data: "
          "{\"id\":\"chatcmpl-bench\",\"model\":\"bench-model\",\"choices\":[{\"index\":0,"
          "\"delta\":{\"content\":\"t=" +
          std::to_string(mono_ns()) + ";\"}}]}\n\n";
      ok = w.chunk(ev);
    }
    ok = ok && w.chunk(
                   "data: "
                   "{\"id\":\"chatcmpl-bench\",\"choices\":[{\"index\":0,\"delta\":{},"
                   "\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":12,"
                   "\"completion_tokens\":7}}\n\ndata: [DONE]\n\n");
    ok = ok && w.raw("0\r\n\r\n") && w.flush();
    if (!ok) break;
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--pace-us") == 0) g_pace_us = std::atol(argv[i + 1]);
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(lfd, 1024) != 0) {
    std::perror("bind");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("port %d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(serve, fd).detach();
  }
}
