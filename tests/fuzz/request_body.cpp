// A Messages request body read by the quick reader is written for each
// upstream byte for byte as the parsed document is written, and what it
// writes is JSON.
#include <cstdint>
#include <string>
#include <string_view>

#include "claude_proxy/request_body.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "fuzz/fuzz_check.h"

using lumenhold::claude_proxy::RequestBody;

namespace {

// The target models a profile may name: none, blank, plain, escaped, not UTF-8.
constexpr std::string_view kModels[] = {"", " \t ", "gpt-4o", "模型 \"x\"\\\n",
                                        "a\xff"
                                        "b"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view model = kModels[data[0] % std::size(kModels)];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto read = RequestBody::read(text);
  auto parsed = lumenhold::foundation::parse_json(text);
  FUZZ_CHECK(read.ok() == parsed.ok(),
             "the body reads where the parser refuses it, or not where it parses");
  if (!read.ok()) return 0;

  const RequestBody document_body(*parsed);
  FUZZ_CHECK(read->stream() == document_body.stream(), "stream() differs");
  FUZZ_CHECK(read->model() == document_body.model(), "model() differs");

  const std::string anthropic = read->anthropic_text(model);
  FUZZ_CHECK(anthropic == document_body.anthropic_text(model),
             "the Anthropic text differs from the parsed document's");
  const std::string openai = read->openai_text(model);
  FUZZ_CHECK(openai == document_body.openai_text(model),
             "the OpenAI text differs from the parsed document's");

  // A target model that is not UTF-8 is written with its bad bytes
  // replaced, so every text parses.
  FUZZ_CHECK(lumenhold::foundation::parse_json(anthropic).ok(), "the Anthropic text is no JSON");
  FUZZ_CHECK(lumenhold::foundation::parse_json(openai).ok(), "the OpenAI text is no JSON");

  // The room of a reused text is replaced, not appended to.
  std::string reused = "left over";
  read->write_openai_text(reused, model);
  FUZZ_CHECK(reused == openai, "a reused text keeps what it held");
  read->write_anthropic_text(reused, model);
  FUZZ_CHECK(reused == anthropic, "a reused text keeps what it held");
  return 0;
}
