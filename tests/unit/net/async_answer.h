// What one transfer of the async client answered, collected for a test.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "net/async_http_client.h"

namespace lumenhold::net {

// Keeps the status, the body and the failure text ("" for none).
class CollectingSink final : public AsyncResponseSink {
 public:
  bool on_head(const HttpResponseHead& h) override {
    status = h.status;
    return true;
  }
  bool on_body(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  void on_done(Status r) override {
    if (!r) failure = r.failure();
    done.set_value(r ? std::string() : r.error());
  }
  std::string wait() { return done.get_future().get(); }
  long status = 0;
  std::string body;
  Error failure = Err("");  // set before `done`
  std::promise<std::string> done;
};

struct Answer {
  long status = 0;
  std::string body;
  std::string error;
  Error failure = Err("");  // the error's kind and detail beside its text
};

// `request` through a client started now (so it reads the environment as it
// is), a minute for the head.
inline Answer send_once(HttpRequest request, AsyncHttpClientOptions options = {}) {
  auto client = AsyncHttpClient::start(options);
  EXPECT_TRUE(client.ok());
  if (!client.ok()) return {};
  auto sink = std::make_shared<CollectingSink>();
  (*client)->send(std::move(request), std::chrono::seconds(60), sink);
  Answer a;
  a.error = sink->wait();
  a.failure = sink->failure;
  a.status = sink->status;
  a.body = sink->body;
  return a;
}

}  // namespace lumenhold::net
