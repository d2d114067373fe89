// The client's side of one reply, as the server core would send it.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "net/http_server.h"

namespace lumenhold::claude_proxy {

class RecordingExchange final : public net::HttpExchange {
 public:
  const net::HttpRequestHead& head() const override { return head_; }
  const std::string& body() const override { return body_; }
  void respond(net::HttpAnswer answer) override {
    status = answer.status;
    received = std::move(answer.body);
    ended = true;
  }
  void begin_stream(unsigned s, net::HeaderList, net::StreamFraming) override {
    status = s;
    streamed = true;
  }
  bool write(std::string bytes) override {
    received += bytes;
    return true;
  }
  void end_stream() override { ended = true; }
  void abort() override {}
  std::size_t queued_bytes() const override { return 0; }
  void when_drained(std::size_t, std::function<void()> fn) override { fn(); }
  bool gone() const override { return false; }
  void on_gone(std::function<void()>) override {}

  unsigned status = 0;
  bool streamed = false;
  bool ended = false;
  std::string received;

 private:
  net::HttpRequestHead head_;
  std::string body_;
};

}  // namespace lumenhold::claude_proxy
