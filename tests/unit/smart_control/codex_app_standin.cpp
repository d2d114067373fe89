// Stands in for the Codex desktop app in tests. Copied as "Codex" into a
// folder of its own; started with --remote-debugging-port=N it serves a
// DevTools endpoint on 127.0.0.1:N whose page answers Runtime.enable and
// Runtime.evaluate as STANDIN_INJECT and STANDIN_POLL say. Each start and each
// submitted prompt literal is appended to files in STANDIN_DIR.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// Unset and empty variables look alike to callers; a null from getenv must not reach the
// std::string constructor.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The temporary stream closes at the end of the statement, so the line is in the file before the
// caller goes on. STANDIN_DIR must already exist: an ofstream makes no folders, and a failed open
// is silent here.
void append(const std::string& file, const std::string& line) {
  std::ofstream(env("STANDIN_DIR") + "/" + file, std::ios::app) << line << "\n";
}

// Loops because recv may hand over fewer bytes than asked for. Returns false once the peer closes
// or the call fails; zero bytes succeed at once.
bool read_exact(int fd, std::string& out, std::size_t n) {
  out.assign(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Builds one unmasked, final text frame. Only the 7-bit and 16-bit length forms are written, so
// the text must stay below 65536 bytes. A text of 300 bytes gets the length bytes 126, 1 and 44.
void send_text(int fd, const std::string& text) {
  std::string f(1, static_cast<char>(0x81));
  if (text.size() < 126) {
    f.push_back(static_cast<char>(text.size()));
  } else {
    f.push_back(126);
    f.push_back(static_cast<char>(text.size() >> 8));
    f.push_back(static_cast<char>(text.size() & 0xff));
  }
  f += text;
  ::send(fd, f.data(), f.size(), MSG_NOSIGNAL);
}

// RFC 6455 4.2.2: the Sec-WebSocket-Accept of the head's key.
std::string websocket_accept(const std::string& head) {
  const std::string name = "Sec-WebSocket-Key: ";
  const std::size_t at = head.find(name);
  if (at == std::string::npos) return {};
  const std::size_t from = at + name.size();
  const std::string key = head.substr(from, head.find("\r\n", from) - from);
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha1(), nullptr);
  unsigned char encoded[64];
  // A 20-byte SHA-1 digest becomes 28 characters plus a terminating zero, which fits the buffer; n
  // leaves out that zero.
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
}

// Counts page polls over all connections of this process. Connections run on threads of their own,
// hence the atomic.
std::atomic<int> polls{0};

json evaluate(const std::string& expression) {
  if (expression.find("const prompt = ") != std::string::npos) {
    const std::size_t at = expression.find("const prompt = ");
    // Line breaks inside the JSON literal are escaped, so the first semicolon followed by a real
    // line break ends the statement. Each submission therefore adds exactly one line to the
    // prompts file, even when the answer below is an error.
    append("prompts", expression.substr(at, expression.find(";\n", at) - at));
    if (!env("STANDIN_ROLLOUT").empty())
      std::ofstream(env("STANDIN_ROLLOUT"), std::ios::app)
          << R"({"payload":{"type":"message","role":"assistant","content":"file answer"}})"
          << "\n";
    const std::string mode = env("STANDIN_INJECT");
    if (mode == "nocomposer")
      return {{"ok", false}, {"error", "未找到 Codex 输入框（页面可能还在加载）"}};
    if (mode == "broken") return {{"ok", false}, {"error", "page broke"}};
    return {{"ok", true}, {"sent", true}, {"cleared", true}};
  }
  // The first poll reports the previous answer even with STANDIN_POLL=new, which gives the caller
  // a state to compare with: n = 0 yields count 1, n = 1 yields count 2 and the new text.
  const int n = polls++;
  if (env("STANDIN_POLL") == "new" && n > 0)
    return {{"busy", false}, {"last", "new answer"}, {"count", 2}};
  return {{"busy", false}, {"last", "previous answer"}, {"count", 1}};
}

void page(int fd) {
  for (;;) {
    std::string h, len, key, payload;
    if (!read_exact(fd, h, 2)) return;
    std::size_t n = h[1] & 0x7f;
    if (n == 126) {
      if (!read_exact(fd, len, 2)) return;
      // Through uint8_t first, because a signed char of 0x80 or more would otherwise spread its
      // sign over the upper bits of the length.
      n = (static_cast<std::uint8_t>(len[0]) << 8) | static_cast<std::uint8_t>(len[1]);
    } else if (n == 127) {
      if (!read_exact(fd, len, 8)) return;
      n = 0;
      for (char c : len) n = (n << 8) | static_cast<std::uint8_t>(c);
    }
    // Client frames carry a 4-byte mask, so the key is read without testing the mask bit.
    if (!read_exact(fd, key, 4) || !read_exact(fd, payload, n)) return;
    for (std::size_t i = 0; i < n; ++i) payload[i] ^= key[i % 4];
    // Frames other than text are skipped only after their payload has been read, which keeps the
    // next read at a frame boundary.
    if ((h[0] & 0x0f) != 1) continue;
    const json command = json::parse(payload, nullptr, false);
    if (!command.is_object()) continue;
    // Runtime.enable, like any method but Runtime.evaluate, gets this empty result.
    json result = json::object();
    if (command.value("method", "") == "Runtime.evaluate")
      result = {
          {"result",
           {{"type", "object"}, {"value", evaluate(command["params"].value("expression", ""))}}}};
    // Echoing the id lets the client match the answer to its command.
    send_text(fd, json{{"id", command["id"]}, {"result", result}}.dump());
  }
}

void serve(int fd, int port) {
  std::string head;
  char c;
  // Reads byte by byte so that nothing behind the blank line is taken: after an upgrade those
  // bytes belong to the first WebSocket frame.
  while (head.size() < 8192 &&
         (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
    if (::recv(fd, &c, 1, 0) != 1) return ::close(fd), void();
    head.push_back(c);
  }
  // Skips "GET " and stops at the next space: in "GET /json HTTP/1.1" that space is at 9, so 5
  // characters are taken.
  const std::string target = head.substr(4, head.find(' ', 4) - 4);
  std::string body;
  if (target == "/json/version") {
    body = R"({"Browser":"Codex/1.0"})";
  } else if (target == "/json" || target == "/json/list") {
    body = json::array({{{"type", "page"},
                         {"url", "app://-/index.html"},
                         {"title", "Codex"},
                         {"webSocketDebuggerUrl",
                          "ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/1"}}})
               .dump();
  } else if (target == "/devtools/page/1") {
    const std::string ok =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        websocket_accept(head) + "\r\n\r\n";
    ::send(fd, ok.data(), ok.size(), MSG_NOSIGNAL);
    page(fd);
    ::close(fd);
    return;
  } else {
    const std::string missing =
        "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(fd, missing.data(), missing.size(), MSG_NOSIGNAL);
    ::close(fd);
    return;
  }
  const std::string answer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  const std::string flag = "--remote-debugging-port=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(flag, 0) == 0) port = std::atoi(argv[i] + flag.size());
  // Written before the socket listens, so this line proves a start but not a usable port. The
  // tests parse the form "pid port".
  append("starts", std::to_string(::getpid()) + " " + std::to_string(port));
  // Without a port the process just stays alive, to be found in the process list.
  if (port == 0) {
    for (;;) ::pause();
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 16) != 0)
    return 2;
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    // One thread per connection, so an open page socket does not hold up requests for /json.
    if (fd >= 0) std::thread(serve, fd, port).detach();
  }
}
