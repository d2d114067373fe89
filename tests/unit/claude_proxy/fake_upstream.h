// A scripted HTTP upstream on 127.0.0.1 (port 0) for the proxy's tests: one
// thread per connection, keep-alive, whole or chunked replies. Records every
// request it gets.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "unit/claude_proxy/upstream_listener.h"

namespace lumenhold::claude_proxy::testing {

struct UpstreamCall {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ScriptedReply {
  int status = 200;
  std::string content_type = "application/json";
  std::vector<std::string> headers;  // more header lines, such as "Content-Encoding: gzip"
  std::string body;                  // a whole reply, with Content-Length
  std::vector<std::string> chunks;   // when set: a chunked reply, one write per chunk
  // After the chunks: keep writing chunks until the client has gone.
  bool endless = false;
  // After the chunks: send nothing more and wait until the client has gone.
  bool then_silent = false;
  // After the chunks: close the connection without the last chunk.
  bool cut = false;
};

class FakeUpstream {
 public:
  using Handler = std::function<ScriptedReply(const UpstreamCall&)>;
  explicit FakeUpstream(Handler handler);

  std::string base_url() const;
  std::vector<UpstreamCall> calls() const;
  // Connections accepted so far.
  std::size_t connections() const;
  // Waits (up to `seconds`) until `n` endless or silent replies saw their
  // client go away.
  bool wait_for_abandoned(int n, int seconds);

 private:
  void serve(int fd);

  Handler handler_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<UpstreamCall> calls_;
  int abandoned_ = 0;
  UpstreamListener listener_;  // last: its threads use the members above
};

}  // namespace lumenhold::claude_proxy::testing
