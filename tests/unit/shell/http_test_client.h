// A tiny blocking HTTP/1.1 client for the serve host's tests: plain sockets
// on 127.0.0.1, every read bounded by a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "unit/support/waits.h"

namespace lumenhold::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;                              // 0: no answer before the deadline
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Sends one request with "Connection: close" and reads the whole answer. A
// "Host" in `headers` replaces the default 127.0.0.1:PORT.
HttpAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const Headers& headers = {}, const std::string& body = {},
                        std::chrono::milliseconds deadline = kEventDeadline);

// A POST /api/invoke/<command> with the bearer token.
HttpAnswer invoke(std::uint16_t port, const std::string& token, const std::string& command,
                  const std::string& body = {},
                  std::chrono::milliseconds deadline = kEventDeadline);

// An open event stream.
class EventStream {
 public:
  EventStream(std::uint16_t port, const std::string& target);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Reads until the received bytes hold `text` or the deadline passes.
  bool wait_for(const std::string& text, std::chrono::milliseconds deadline = kEventDeadline);
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  std::string received_;
};

}  // namespace lumenhold::testing
