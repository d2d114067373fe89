// The JSON reader's error path with long strings: a text with a run of up to
// 300,000 bytes put in after its first quote (a long key or value that a
// cut, a raw control character or a bad escape may end) is read by every
// parse of the program, and by the library's own parse whose exception is
// turned into a text. Each returns, and its error text quotes none of the
// input: it holds no byte of the run and stays short, the digits of a
// number too large for a double apart.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/json.h"
#include "foundation/record.h"
#include "fuzz/fuzz_check.h"
#include "platform/json_parse.h"

namespace {

// Bytes no description of the library holds, so one in an error text can
// only have been quoted from the input.
constexpr std::string_view kRun = "Qz9";
// Longer than any description with its place.
constexpr std::size_t kLongestText = 256;

void check_error_text(std::string_view text) {
  FUZZ_CHECK(text.find(kRun) == std::string_view::npos, "an error text quotes the input");
  // The library names a number too large by its digits; they are no key.
  constexpr std::string_view kOverflow = "number overflow parsing '";
  if (text.starts_with(kOverflow) && text.ends_with('\'')) {
    const std::string_view number =
        text.substr(kOverflow.size(), text.size() - kOverflow.size() - 1);
    FUZZ_CHECK(number.find_first_not_of("0123456789+-.eE") == std::string_view::npos,
               "a number overflow quotes more than a number");
    text = kOverflow;
  }
  FUZZ_CHECK(text.size() <= kLongestText, "an error text quotes the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::uint64_t h = fuzz_hash(input);
  // One text in eight gets a long run (each parse then reads it whole); the
  // others a short one, for the paths around it at many more texts a second.
  const std::size_t run_size = (h & 7) == 0 ? 50000 + (h >> 8) % 250000 : (h >> 8) % 1024;
  std::string run;
  run.reserve(run_size + kRun.size());
  while (run.size() < run_size) run += kRun;
  run.resize(run_size);
  std::size_t at = input.find('"');
  std::string text;
  if (at == std::string_view::npos) {
    text = "\"" + run + std::string(input);
  } else {
    ++at;
    text = std::string(input.substr(0, at)) + run + std::string(input.substr(at));
  }

  if (auto plain = lumenhold::foundation::parse_json(text); !plain) check_error_text(plain.error());
  if (auto ordered = lumenhold::foundation::parse_ordered_json(text); !ordered)
    check_error_text(ordered.error());
  if (auto record = lumenhold::foundation::RecordDocument::parse(text); !record)
    check_error_text(record.error());

  // The library's own parse, whose exception has no bytes beside it.
  try {
    (void)nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    check_error_text(lumenhold::platform::json_error_text(e));
  }
  return 0;
}
