// The stream events of OpenAI chunks are the same whether a chunk was read
// by the quick reader or parsed into a document, and each is an event whose
// data is JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include "claude_proxy/internal/json_access.h"
#include "claude_proxy/internal/json_scan.h"
#include "claude_proxy/stream_events.h"
#include "foundation/json.h"
#include "fuzz/fuzz_check.h"

using namespace lumenhold::claude_proxy;

namespace {

// Every event text is "event: T\ndata: {json}\n\n".
void check_events(std::string_view text) {
  while (!text.empty()) {
    FUZZ_CHECK(text.starts_with("event: "), "an event without its type line");
    const std::size_t type_end = text.find('\n');
    FUZZ_CHECK(type_end != std::string_view::npos, "an event without its data line");
    text.remove_prefix(type_end + 1);
    FUZZ_CHECK(text.starts_with("data: "), "an event without its data line");
    const std::size_t end = text.find("\n\n");
    FUZZ_CHECK(end != std::string_view::npos, "an event without its blank line");
    FUZZ_CHECK(lumenhold::foundation::parse_json(text.substr(6, end - 6)).ok(),
               "an event's data is no JSON");
    text.remove_prefix(end + 2);
  }
}

}  // namespace

// One chunk a line; the last byte of the input says how the stream ends.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  OpenAiStreamState parsed_state;
  OpenAiStreamState scanned_state;
  internal::JsonScan scan;
  std::string parsed_out;
  std::string scanned_out;
  while (!input.empty()) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    const std::optional<Json> chunk = internal::parse_json_value(line);
    if (!chunk) continue;
    append_openai_chunk_events(parsed_state, *chunk, parsed_out);
    if (scan.read(line)) {
      append_openai_chunk_events(scanned_state, scan, scanned_out);
    } else {
      append_openai_chunk_events(scanned_state, *chunk, scanned_out);
    }
    FUZZ_CHECK(parsed_out == scanned_out, "a scanned chunk gives other events than a parsed one");
  }
  if (size > 0 && (data[size - 1] & 1) != 0) {
    append_openai_stream_failure_events(parsed_state, "上游流中断：x", parsed_out);
    append_openai_stream_failure_events(scanned_state, "上游流中断：x", scanned_out);
  } else {
    append_openai_stream_finish_events(parsed_state, parsed_out);
    append_openai_stream_finish_events(scanned_state, scanned_out);
  }
  FUZZ_CHECK(parsed_out == scanned_out, "a scanned stream ends otherwise than a parsed one");
  check_events(parsed_out);
  // Nothing follows the end.
  const std::size_t ended = parsed_out.size();
  append_openai_stream_finish_events(parsed_state, parsed_out);
  append_openai_stream_failure_events(parsed_state, "x", parsed_out);
  FUZZ_CHECK(parsed_out.size() == ended, "events after the end");
  return 0;
}
