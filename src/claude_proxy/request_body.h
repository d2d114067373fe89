// A Messages request body as the client sent it: read once when the request
// comes in, then written out for every upstream it is tried on.
//
// A body the quick reader takes (internal/json_scan.h: what the parser
// takes, nested no deeper than the reader goes, no number past a double) is
// kept as its text and the reader's list of values, and written from them
// with no document in between: byte for byte what writing the parsed
// document gives. Any other body is parsed as before, which also gives every
// error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "claude_proxy/internal/json_scan.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::claude_proxy {

class RequestBody {
 public:
  // The body of a document (tests, and texts the quick reader declines).
  RequestBody(foundation::Json document);
  // Reads `text`, which must outlive the body. Errors:
  // "读取请求体失败：stream did not contain valid UTF-8", "请求体不是有效 JSON：{}".
  static Result<RequestBody> read(std::string_view text);

  // "stream": true.
  bool stream() const { return stream_; }
  // The "model" member when it is a string; valid while the body is.
  std::optional<std::string_view> model() const;

  // For an Anthropic upstream: the body compact, members in byte order,
  // "model" set to a `target_model` that is not blank after trimming.
  std::string anthropic_text(std::string_view target_model) const;
  // For an OpenAI chat upstream: anthropic_request_to_openai_text.
  std::string openai_text(std::string_view target_model) const;
  // The same two into `out` (what it held is replaced), whose room is used.
  void write_anthropic_text(std::string& out, std::string_view target_model) const;
  void write_openai_text(std::string& out, std::string_view target_model) const;

 private:
  RequestBody() = default;

  std::optional<foundation::Json> document_;
  internal::JsonScan scan_;  // the text's values, when there is no document
  std::size_t size_ = 0;     // of the text
  bool stream_ = false;
};

}  // namespace lumenhold::claude_proxy
