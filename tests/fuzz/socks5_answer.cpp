// The SOCKS5 answer reader: the input is what the proxy sent, read as each
// answer the client may await (so the table's answers seed it unchanged).
// An answer is decided by its own bytes only: what follows it changes
// nothing, a shorter part of it is "more", and "more" only while fewer bytes
// than the longest answer are there.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "net/internal/socks5.h"

using namespace lumenhold::net::internal;

namespace {

constexpr std::string_view kTarget = "host.example:443";

bool same(const Socks5Answer& a, const Socks5Answer& b) {
  return a.step == b.step && a.size == b.size && a.method == b.method && a.code == b.code &&
         a.refusal == b.refusal;
}

void check(Socks5Awaited awaited, std::string_view bytes) {
  const Socks5Answer a = read_socks5_answer(awaited, bytes, kTarget);

  switch (a.step) {
    case Socks5Answer::Step::kMore:
      FUZZ_CHECK(bytes.size() < kSocks5LongestAnswer, "more asked past the longest answer");
      FUZZ_CHECK(a.refusal.empty() && a.size == 0, "more with a size or a refusal");
      break;
    case Socks5Answer::Step::kDone: {
      FUZZ_CHECK(a.size > 0 && a.size <= bytes.size(), "an answer past the bytes");
      FUZZ_CHECK(a.size <= kSocks5LongestAnswer, "an answer past the longest");
      FUZZ_CHECK(a.refusal.empty() && a.code == 0, "done with a refusal");
      if (awaited == Socks5Awaited::kMethod)
        FUZZ_CHECK(a.method == kSocks5NoAuth, "a method not offered taken");
      if (awaited == Socks5Awaited::kMethodOrLogin)
        FUZZ_CHECK(a.method == kSocks5NoAuth || a.method == kSocks5Login,
                   "a method not offered taken");
      const auto whole = read_socks5_answer(awaited, bytes.substr(0, a.size), kTarget);
      FUZZ_CHECK(same(whole, a), "the answer alone reads otherwise");
      const auto short_one = read_socks5_answer(awaited, bytes.substr(0, a.size - 1), kTarget);
      FUZZ_CHECK(short_one.step == Socks5Answer::Step::kMore, "a part of an answer is no more");
      break;
    }
    case Socks5Answer::Step::kRefused:
      FUZZ_CHECK(!a.refusal.empty(), "a refusal without words");
      FUZZ_CHECK(a.refusal.find('\0') == std::string::npos, "a refusal quotes raw bytes");
      FUZZ_CHECK(a.code >= 0 && a.code <= 255, "a reply code past a byte");
      break;
  }
  // Whatever follows the bytes changes nothing decided.
  if (a.step != Socks5Answer::Step::kMore) {
    const std::string longer = std::string(bytes) + std::string(3, '\x05');
    FUZZ_CHECK(same(read_socks5_answer(awaited, longer, kTarget), a),
               "bytes after a decided answer change it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto awaited : {Socks5Awaited::kMethod, Socks5Awaited::kMethodOrLogin,
                             Socks5Awaited::kLogin, Socks5Awaited::kConnect})
    check(awaited, bytes);
  return 0;
}
