// An OpenAI event stream converted by the stream converter: the same events
// wherever the body was split, a stream an Anthropic client accepts however
// the upstream ended, each event handed to the client whole, and no error
// text quoting the upstream's key.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "claude_proxy/stream_converter.h"
#include "fuzz/fuzz_check.h"
#include "unit/claude_proxy/event_stream_check.h"

using lumenhold::claude_proxy::ChunkSink;
using lumenhold::claude_proxy::kUpstreamReplyLimit;
using lumenhold::claude_proxy::OpenAiStreamConverter;
using lumenhold::claude_proxy::StreamStep;

namespace {

constexpr std::string_view kKey = "sk-fuzz-k3y";

struct Options {
  std::size_t line_limit;
  bool read_error;  // the upstream read fails at the end instead of ending cleanly
};

struct Outcome {
  std::string events;
  std::optional<std::string> failure;
};

template <class Out>
Outcome convert(const std::vector<std::string_view>& pieces, const Options& o, Out&& out,
                const std::string* collected = nullptr) {
  OpenAiStreamConverter converter(o.line_limit, kKey);
  StreamStep step = StreamStep::kMore;
  for (std::string_view piece : pieces) {
    step = converter.feed(piece, out);
    if (step != StreamStep::kMore) break;
  }
  if (step == StreamStep::kMore)
    step = o.read_error ? converter.fail("连接被重置", out) : converter.finish(out);
  FUZZ_CHECK(step == StreamStep::kDone && converter.ended(), "the stream did not end");
  // Nothing follows the end.
  std::string after;
  FUZZ_CHECK(converter.feed("data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n", after) ==
                     StreamStep::kDone &&
                 converter.finish(after) == StreamStep::kDone && after.empty(),
             "the converter sent something after the end");
  Outcome outcome;
  if constexpr (std::is_same_v<std::decay_t<Out>, std::string>) {
    outcome.events = out;
  } else {
    outcome.events = *collected;
  }
  outcome.failure = converter.failure();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::uint64_t h = fuzz_hash(body);
  const Options options{(h & 3) == 0 ? 16 + (h >> 8) % 600 : kUpstreamReplyLimit,
                        ((h >> 2) & 1) != 0};

  std::string whole_out;
  const Outcome whole = convert({body}, options, whole_out);

  // One byte at a time, and in pieces of 1 to 16 bytes.
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(body.substr(i, 1));
  std::string bytes_out;
  const Outcome by_byte = convert(bytes, options, bytes_out);
  std::vector<std::string_view> pieces;
  std::uint64_t r = h;
  for (std::size_t at = 0; at < size;) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    const std::size_t n = 1 + (r >> 60);
    pieces.push_back(body.substr(at, n));
    at += n;
  }
  std::string pieces_out;
  const Outcome by_piece = convert(pieces, options, pieces_out);
  FUZZ_CHECK(by_byte.events == whole.events && by_piece.events == whole.events,
             "the events depend on where the body was split");
  FUZZ_CHECK(by_byte.failure == whole.failure && by_piece.failure == whole.failure,
             "the failure depends on where the body was split");

  // A client takes the same events, one whole event at a time.
  std::string received;
  const ChunkSink sink = [&](std::string chunk) {
    const std::size_t blank = chunk.find("\n\n");
    FUZZ_CHECK(blank != std::string::npos && blank + 2 == chunk.size(),
               "a chunk is not one whole event");
    received += chunk;
    return true;
  };
  (void)convert(pieces, options, sink, &received);
  FUZZ_CHECK(received == whole.events, "the client received other events");

  const auto valid = lumenhold::claude_proxy::testing::check_anthropic_event_stream(whole.events);
  if (!valid.ok()) std::fprintf(stderr, "%s\n", valid.error().c_str());
  FUZZ_CHECK(valid.ok(), "a client would refuse the converted stream");
  FUZZ_CHECK(!whole.failure || whole.failure->find(kKey) == std::string::npos,
             "a failure quotes the upstream's key");
  return 0;
}
