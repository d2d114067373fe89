/*
 * Holds a request body in one of two forms and writes it back out for either kind of upstream.
 * Reading tries the quick scan first and falls back to a full parse when the scan declines the
 * text; from then on, whether document_ is set decides which form a method reads. The methods that
 * return a string wrap the writers, which replace whatever the output held.
 */
#include "claude_proxy/request_body.h"

#include "claude_proxy/internal/json_access.h"
#include "claude_proxy/internal/trimmed.h"
#include "claude_proxy/request_conversion.h"
#include "claude_proxy/upstream_client.h"
#include "foundation/files.h"
#include "foundation/json_writer.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy {

using foundation::Json;

namespace {

// A target model written as the document's writer writes a string.
void append_model(std::string& out, std::string_view model) {
  if (foundation::is_valid_utf8(model)) {
    foundation::append_json_string(out, model);
  } else {
    out += internal::compact_json(Json(std::string(model)));
  }
}

bool blank_model(std::string_view s) { return internal::trimmed(s).empty(); }

}  // namespace

// document_ is declared before stream_, so it is already filled when stream_ is worked out from
// it; swapping the two fields would read an empty optional.
RequestBody::RequestBody(Json document)
    : document_(std::move(document)), stream_(stream_requested(*document_)) {}

Result<RequestBody> RequestBody::read(std::string_view text) {
  RequestBody body;
  // What the reader takes is UTF-8 throughout (its strings are checked,
  // and the rest is ASCII).
  if (body.scan_.read(text, /*finite_numbers=*/true)) {
    body.size_ = text.size();
    const auto stream = body.scan_.root().member("stream");
    body.stream_ = stream && stream->is_true();
    return body;
  }
  // Checked before the parser runs, so that bad bytes get this message and not a JSON syntax
  // error.
  if (!foundation::is_valid_utf8(text))
    return Err(std::string("读取请求体失败：stream did not contain valid UTF-8"));
  auto value = foundation::parse_json(text);
  if (!value) return Err("请求体不是有效 JSON：" + value.error());
  return RequestBody(std::move(*value));
}

std::optional<std::string_view> RequestBody::model() const {
  if (document_) {
    const std::string* model = internal::string_member(*document_, "model");
    if (model == nullptr) return std::nullopt;
    return *model;
  }
  return internal::string_member(scan_.root(), "model");
}

std::string RequestBody::anthropic_text(std::string_view target_model) const {
  std::string out;
  write_anthropic_text(out, target_model);
  return out;
}

std::string RequestBody::openai_text(std::string_view target_model) const {
  std::string out;
  write_openai_text(out, target_model);
  return out;
}

void RequestBody::write_anthropic_text(std::string& out, std::string_view target_model) const {
  if (document_) {
    // The trim only decides whether to replace: " m " goes out with its spaces, while a name of
    // spaces alone keeps the request's own model.
    if (document_->is_object() && !blank_model(target_model)) {
      out = internal::compact_json_with_member(*document_, "model", Json(target_model));
    } else {
      out = internal::compact_json(*document_);
    }
    return;
  }
  const internal::JsonScan::Ref root = scan_.root();
  out.clear();
  out.reserve(size_ + target_model.size() + 16);
  if (root.is_object() && !blank_model(target_model)) {
    std::string model;
    append_model(model, target_model);
    internal::append_compact_json_with_member(out, root, "model", model);
  } else {
    internal::append_compact_json(out, root);
  }
}

void RequestBody::write_openai_text(std::string& out, std::string_view target_model) const {
  if (document_) {
    out = anthropic_request_to_openai_text(*document_, target_model);
    return;
  }
  out.clear();
  // Room for the members the conversion adds. It is a guess: the string grows when escaping tool
  // input needs more.
  out.reserve(size_ + 128);
  append_anthropic_request_to_openai_text(out, scan_.root(), target_model);
}

}  // namespace lumenhold::claude_proxy
