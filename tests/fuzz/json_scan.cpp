// The proxy's quick JSON reader takes only what the program's JSON parser
// takes, and reads it to the same values: a text it accepts parses, and its
// compact writing equals the parsed document's.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "claude_proxy/internal/json_access.h"
#include "claude_proxy/internal/json_scan.h"
#include "fuzz/fuzz_check.h"

using lumenhold::claude_proxy::internal::compact_json;
using lumenhold::claude_proxy::internal::JsonScan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = lumenhold::foundation::parse_json(text);

  JsonScan finite;
  const bool finite_read = finite.read(text, /*finite_numbers=*/true);
  if (finite_read) {
    FUZZ_CHECK(parsed.ok(), "the reader took a text the parser refuses");
    FUZZ_CHECK(compact_json(finite.root()) == compact_json(*parsed),
               "the reader's values differ from the parsed document's");
  }

  JsonScan any;
  const bool any_read = any.read(text);
  FUZZ_CHECK(any_read || !finite_read, "a text taken with finite numbers is declined without");
  if (any_read && parsed.ok()) {
    FUZZ_CHECK(compact_json(any.root()) == compact_json(*parsed),
               "the reader's values differ from the parsed document's");
  }

  // One reader reused from text to text, as the stream converter does.
  JsonScan reused;
  (void)reused.read(text.substr(size / 2));
  FUZZ_CHECK(reused.read(text) == any_read, "a reused reader answers otherwise than a fresh one");
  if (any_read && parsed.ok()) {
    FUZZ_CHECK(compact_json(reused.root()) == compact_json(*parsed),
               "a reused reader reads other values");
  }
  return 0;
}
