// The URL code of the program's own: a WHATWG parse serialises to a URL that
// parses to itself, the base URL checks are idempotent, and percent-encoding
// decodes back.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/url.h"
#include "fuzz/fuzz_check.h"

using namespace lumenhold::foundation;

namespace {

// Compares the parts one by one, because two different splits of a URL could still serialise to
// the same text.
bool same_url(const WhatwgUrl& a, const WhatwgUrl& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password &&
         a.host == b.host && a.port == b.port && a.path == b.path &&
         a.opaque_path == b.opaque_path && a.query == b.query && a.fragment == b.fragment;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto url = parse_whatwg_url(text); url.ok()) {
    const std::string href = url->href();
    const auto again = parse_whatwg_url(href);
    if (!again.ok()) std::fprintf(stderr, "href %s: %s\n", href.c_str(), again.error().c_str());
    FUZZ_CHECK(again.ok(), "a serialised URL does not parse");
    // Both texts are printed before the check below, so that a failure shows what changed.
    if (again->href() != href)
      std::fprintf(stderr, "%s -> %s\n", href.c_str(), again->href().c_str());
    FUZZ_CHECK(again->href() == href, "a serialised URL serialises otherwise");
    FUZZ_CHECK(same_url(*url, *again), "a serialised URL parses to other parts");
  }

  // This runs on the raw input, whether or not it parsed as a URL, so NUL bytes and broken UTF-8
  // must survive the round trip too.
  FUZZ_CHECK(percent_decode_text(percent_encode(text)) == text,
             "percent-encoding does not decode back");
  (void)form_words(text);

  if (const auto valid = validate_http_url(text); valid.ok()) {
    // The checked form is fed back in: a second pass that still changed something would show here.
    const auto again = validate_http_url(*valid);
    FUZZ_CHECK(again.ok() && *again == *valid, "a checked base URL does not check as itself");
    // "x" is no http URL, so a result of "x" would mean that the checked URL was taken for a
    // missing one.
    FUZZ_CHECK(trim_base_url_or_default(*valid, "x") == *valid, "a checked base URL trims");
  }
  return 0;
}
