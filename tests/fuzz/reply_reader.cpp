// The upstream client's reply reader (Boost.Beast's parser with the
// program's head checks on top): whatever the bytes, the reply it reads (its
// outcome, error, head, body and end) does not depend on how the bytes
// arrive; a failed one may hand on less of its body first, and chunks both
// past the limit and broken may be refused for either. The input is fed
// whole, a byte at a time, and in pieces the first byte picks (its low bits
// their size; two more bits a HEAD request and a body limit), the reader
// driven as the client's loop drives it: read on what is left, more bytes
// when it used none, the close at the end.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/ascii.h"
#include "fuzz/fuzz_check.h"
#include "net/http_framing.h"
#include "net/internal/reply_reader.h"

using lumenhold::ErrorKind;
using lumenhold::net::http_framing::field_value_allowed;
using lumenhold::net::internal::ReplyReader;

namespace {

constexpr std::uint64_t kLimit = 64;

struct Outcome {
  ReplyReader::Step step = ReplyReader::Step::kMore;
  std::string error;
  ErrorKind kind = ErrorKind::kUnsorted;
  long status = 0;
  std::string fields;
  std::string body;
  std::size_t used = 0;
  bool reusable = false;
  bool coded = false;  // a Content-Encoding came: the body is counted above the reader
};

Outcome read_reply(std::string_view bytes, std::size_t step, bool head, std::uint64_t limit) {
  ReplyReader reader;
  reader.reset(head, limit);
  Outcome out;
  std::string buffer;
  std::size_t begin = 0;  // of the buffer's bytes, used
  std::size_t given = 0;  // of `bytes`, in the buffer
  const auto finish = [&](ReplyReader::Step s) {
    out.step = s;
    if (s == ReplyReader::Step::kError) {
      out.error = reader.error();
      out.kind = reader.error_kind();
    }
    if (s == ReplyReader::Step::kDone) out.reusable = reader.reusable();
    return out;
  };
  for (;;) {
    // Reads what the buffer holds, until the reply is over or more is needed.
    while (begin < buffer.size()) {
      std::size_t used = 0;
      const std::size_t size = buffer.size() - begin;
      const ReplyReader::Step s = reader.read(buffer.data() + begin, size, used);
      FUZZ_CHECK(used <= size, "the reader took more than it was given");
      begin += used;
      out.used += used;
      if (s == ReplyReader::Step::kError || s == ReplyReader::Step::kDone) return finish(s);
      if (s == ReplyReader::Step::kHead) {
        out.status = reader.head().status;
        FUZZ_CHECK(out.status >= 200 || out.status < 100, "an interim head handed on");
        for (const auto& [name, value] : reader.head().headers) {
          FUZZ_CHECK(field_value_allowed(value), "a value with a control byte");
          out.fields += name + ":" + value + "\n";
          if (lumenhold::foundation::equals_ignoring_ascii_case(name, "content-encoding"))
            out.coded = true;
        }
      } else if (s == ReplyReader::Step::kBody) {
        FUZZ_CHECK(!head, "a body to a HEAD request");
        out.body.append(reader.body());
      } else if (used == 0) {
        break;
      }
    }
    if (reader.head_done()) {
      std::size_t used = 0;
      const ReplyReader::Step s = reader.read(nullptr, 0, used);
      if (s == ReplyReader::Step::kError || s == ReplyReader::Step::kDone) return finish(s);
    }
    if (given == bytes.size()) return finish(reader.end_of_stream());
    buffer.erase(0, begin);
    begin = 0;
    const std::size_t n = std::min(step, bytes.size() - given);
    buffer.append(bytes.substr(given, n));
    given += n;
  }
}

void agree(const Outcome& a, const Outcome& b) {
  FUZZ_CHECK(a.step == b.step, "the outcome depends on the pieces");
  // Chunks both past the limit and broken are refused for what the parser
  // meets first: it reads on past a chunk's line within the bytes it has.
  const auto refusal = [](ErrorKind k) {
    return k == ErrorKind::kTooLarge || k == ErrorKind::kBadReply;
  };
  if (a.step == ReplyReader::Step::kError && a.kind != b.kind && refusal(a.kind) && refusal(b.kind))
    return;
  if (a.error != b.error)
    std::fprintf(stderr, "\"%s\" against \"%s\"\n", a.error.c_str(), b.error.c_str());
  FUZZ_CHECK(a.error == b.error, "the error depends on the pieces");
  FUZZ_CHECK(a.kind == b.kind, "the error's kind depends on the pieces");
  FUZZ_CHECK(a.status == b.status, "the status depends on the pieces");
  FUZZ_CHECK(a.fields == b.fields, "the fields depend on the pieces");
  if (a.step == ReplyReader::Step::kDone) {
    FUZZ_CHECK(a.body == b.body, "the body depends on the pieces");
    FUZZ_CHECK(a.used == b.used, "the reply's end depends on the pieces");
    FUZZ_CHECK(a.reusable == b.reusable, "reuse depends on the pieces");
  } else {
    // A failed reply may have handed on more or less of its body before the
    // failure was seen, but only bytes of that body.
    const std::string& shorter = a.body.size() < b.body.size() ? a.body : b.body;
    const std::string& longer = a.body.size() < b.body.size() ? b.body : a.body;
    FUZZ_CHECK(longer.starts_with(shorter), "the bodies of a failed reply differ");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 16;
  const bool head = (data[0] & 0x10) != 0;
  const std::uint64_t limit = (data[0] & 0x20) != 0 ? kLimit : ReplyReader::kNoLimit;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Outcome whole = read_reply(bytes, bytes.size() + 1, head, limit);
  FUZZ_CHECK(whole.step == ReplyReader::Step::kDone || whole.step == ReplyReader::Step::kError,
             "the close left the reply undecided");
  if (whole.step == ReplyReader::Step::kError)
    FUZZ_CHECK(!whole.error.empty(), "an error without words");
  if (limit != ReplyReader::kNoLimit && !whole.coded)
    FUZZ_CHECK(whole.body.size() <= limit, "an uncoded body past its limit");
  agree(whole, read_reply(bytes, 1, head, limit));
  if (step > 1) agree(whole, read_reply(bytes, step, head, limit));
  return 0;
}
