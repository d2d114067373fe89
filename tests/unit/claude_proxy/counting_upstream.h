// A keep-alive upstream on 127.0.0.1 (plain HTTP, or HTTPS with the test
// CA's server files) that counts every request it reads, by the marker
// "req-<n>." in its body, and does with each what the test scripted for that
// marker: answer it, or misbehave after reading it (close, reset, answer part
// of a head or a body), or close before reading it. One thread per
// connection; every request is answered whole or as a short OpenAI stream,
// as its body asks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "unit/claude_proxy/upstream_listener.h"
#include "unit/support/loopback_http_server.h"

namespace lumenhold::claude_proxy::testing {

enum class UpstreamAct {
  kAnswer,           // a whole reply, or the whole stream, then the next request
  kCloseAfterRead,   // the request read, `delay` later a close (no answer)
  kCloseBeforeRead,  // the request seen but not read: closed unread (a reset)
  kResetAfterRead,   // the request read, then a reset
  kHalfHead,         // the request read, half a response head, a close
  kAnswerThenClose,  // the whole answer, then the upstream closes the kept connection
  kCutBody,          // the request read, the head and part of the body, a close
};

struct UpstreamScript {
  UpstreamAct act = UpstreamAct::kAnswer;
  std::chrono::milliseconds delay{0};
};

class CountingUpstream {
 public:
  using Choose = std::function<UpstreamScript(int marker)>;
  // `tls` null: plain HTTP. `text` is the reply's message text.
  CountingUpstream(const lumenhold::testing::TlsFiles* tls, std::string text, Choose choose);
  ~CountingUpstream();
  CountingUpstream(const CountingUpstream&) = delete;
  CountingUpstream& operator=(const CountingUpstream&) = delete;

  std::string base_url() const;
  // How often the request with this marker was read whole.
  int copies(int marker) const;
  int connections() const;
  // Waits (up to a deadline a loaded machine meets) until `n` connections
  // have been closed by this side.
  bool wait_for_closes(int n) const;

 private:
  struct Conn;
  void serve(int fd);

  const std::string text_;
  const Choose choose_;
  void* const tls_context_;  // SSL_CTX*, or nullptr
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<int, int> copies_;
  int closes_ = 0;
  UpstreamListener listener_;  // last: its threads use the members above
};

}  // namespace lumenhold::claude_proxy::testing
