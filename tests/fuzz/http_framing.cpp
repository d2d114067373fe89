// The server core's request reader (Boost.Beast's parser with the program's
// framing rules on top): whatever the bytes, it stops within its bounds, and
// the outcome, the head and the body never depend on how the bytes arrive.
// The first byte of an input picks the size of the pieces it is fed in.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/http_framing.h"
#include "net/internal/http_request_parser.h"

using namespace lumenhold::net;
using internal::RequestParser;
using internal::RequestRead;

namespace {

struct Outcome {
  RequestRead head = RequestRead::kMore;
  RequestRead body = RequestRead::kMore;
  std::string fields;
  std::string chunks;
  std::size_t used = 0;
};

Outcome read_request(std::string_view bytes, std::size_t step) {
  RequestParser parser;
  parser.reset();
  HttpRequestHead head;
  Outcome out;
  std::string buffer;
  std::size_t sent = 0;
  bool in_body = false;
  for (;;) {
    const std::size_t n = std::min(step, bytes.size() - sent);
    buffer.append(bytes.substr(sent, n));
    sent += n;
    std::size_t used = 0;
    if (!in_body) {
      out.head = parser.read_head(buffer, head, used);
      FUZZ_CHECK(used <= buffer.size(), "the head took more than it was given");
      buffer.erase(0, used);
      out.used += used;
      if (out.head == RequestRead::kDone) {
        for (const auto& [name, value] : head.headers) {
          FUZZ_CHECK(http_framing::field_value_allowed(value), "a value with a control byte");
          out.fields += name + ":" + value + "\n";
        }
        FUZZ_CHECK(head.headers.size() <= RequestParser::kFieldCount, "past the field count");
        if (!parser.chunked()) return out;
        in_body = true;
        continue;
      }
      if (out.head != RequestRead::kMore) return out;
    } else {
      out.body = parser.read_chunks(buffer, out.chunks, 4096, used);
      FUZZ_CHECK(used <= buffer.size(), "the chunks took more than they were given");
      FUZZ_CHECK(out.chunks.size() <= 4096, "a body past its limit");
      buffer.erase(0, used);
      out.used += used;
      if (out.body != RequestRead::kMore) return out;
    }
    // Unread bytes stay within the bounds, however they come.
    FUZZ_CHECK(buffer.size() <= 2 * RequestParser::kLineLimit + 16, "unbounded unread bytes");
    if (sent == bytes.size()) return out;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Outcome whole = read_request(bytes, bytes.size() + 1);
  const Outcome pieces = read_request(bytes, step);
  // Bytes that end before the outcome may leave one reading still waiting
  // (Beast reads a head line by line or, once cut short, only whole); once
  // both have decided, they agree.
  const auto decided = [](RequestRead r) { return r != RequestRead::kMore; };
  if (decided(whole.head) && decided(pieces.head))
    FUZZ_CHECK(whole.head == pieces.head, "the head's outcome depends on the pieces");
  if (whole.head == RequestRead::kDone && pieces.head == RequestRead::kDone) {
    FUZZ_CHECK(whole.fields == pieces.fields, "the fields depend on the pieces");
    if (decided(whole.body) && decided(pieces.body))
      FUZZ_CHECK(whole.body == pieces.body, "the body's outcome depends on the pieces");
    if (whole.body == RequestRead::kDone && pieces.body == RequestRead::kDone) {
      FUZZ_CHECK(whole.chunks == pieces.chunks, "the body depends on the pieces");
      FUZZ_CHECK(whole.used == pieces.used, "the request's end depends on the pieces");
    }
  }

  // The rules alone, on the same bytes.
  http_framing::TransferCodings codings;
  codings.add(bytes);
  FUZZ_CHECK(!(codings.chunked() && codings.malformed()), "malformed codings read as chunked");
  (void)http_framing::field_lines_allowed(bytes);
  (void)http_framing::chunk_extensions_allowed(bytes);
  return 0;
}
