// An Anthropic event stream passed through: the same answer wherever the
// body was split; a stream the client gets is the upstream's own bytes, up
// to a whole event, then at most the error event; and no failure text
// quoting the upstream's key.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "claude_proxy/proxy_request.h"
#include "claude_proxy/relay.h"
#include "fuzz/fuzz_check.h"
#include "unit/claude_proxy/recording_exchange.h"

using namespace lumenhold::claude_proxy;

namespace {

const ProxyTarget kTarget{"http://up.example", "sk-fuzz-k3y", "", UpstreamMode::kAnthropic};

struct Outcome {
  std::string received;
  bool failed = false;
  bool answered = false;
  bool retryable = false;
};

Outcome relay(const std::vector<std::string_view>& pieces, std::size_t limit, bool read_error) {
  ReplyBudget budget(limit, 4 * limit);
  auto exchange = std::make_shared<RecordingExchange>();
  ProxyRequest request(exchange);
  auto r = respond_from_upstream(request, true, kTarget, budget);
  r->begin("text/event-stream");
  std::optional<std::string> error;
  if (read_error) error = "连接被重置";
  for (std::string_view piece : pieces) {
    if (!r->body(piece)) {
      if (!error) error = "请求已取消";
      break;
    }
  }
  Outcome out;
  const std::optional<UpstreamFailure> failure = r->end(error);
  if (!failure || failure->answered) r->deliver();
  out.received = exchange->received;
  if (failure) {
    out.failed = true;
    out.answered = failure->answered;
    out.retryable = failure->retryable;
    FUZZ_CHECK(failure->message.find(kTarget.api_key) == std::string::npos,
               "a failure quotes the key");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::uint64_t h = fuzz_hash(body);
  // The limit of one event bounds what is held between pieces, so a small
  // one would answer differently where the splits differ.
  const std::size_t limit = kUpstreamReplyLimit;
  const bool read_error = ((h >> 2) & 1) != 0;

  const Outcome whole = relay({body}, limit, read_error);
  const std::size_t a = size == 0 ? 0 : (h >> 16) % (size + 1);
  const std::size_t b = a + (size == a ? 0 : (h >> 40) % (size - a + 1));
  const Outcome split =
      relay({body.substr(0, a), body.substr(a, b - a), body.substr(b)}, limit, read_error);
  FUZZ_CHECK(whole.received == split.received, "the answer depends on where the body was split");
  FUZZ_CHECK(whole.failed == split.failed && whole.answered == split.answered &&
                 whole.retryable == split.retryable,
             "the outcome depends on where the body was split");

  if (!whole.failed) {
    FUZZ_CHECK(whole.received == body, "a whole stream was changed on the way");
  } else if (!whole.answered) {
    FUZZ_CHECK(whole.received.empty(), "a refused reply reached the client");
  } else {
    // The upstream's bytes up to a whole event, then the error event.
    const std::size_t tail = whole.received.rfind("event: error\ndata: ");
    FUZZ_CHECK(tail != std::string::npos, "a broken-off stream has no error event");
    const std::string_view sent = std::string_view(whole.received).substr(0, tail);
    FUZZ_CHECK(body.starts_with(sent), "what was relayed is not the upstream's");
    // An event ends with a blank line (a stream may open with one).
    FUZZ_CHECK(sent.empty() || sent.back() == '\n' || sent.back() == '\r',
               "the error event follows an unfinished event");
    FUZZ_CHECK(whole.received.ends_with("\n\n"), "the error event is unfinished");
  }
  return 0;
}
