// Anthropic Messages request -> OpenAI chat-completions request.
//
// Used for every attempt on an upstream in OpenAI chat mode, with that
// upstream's model. Pure: no I/O, no lock, no log, never fails. Members it
// does not understand are dropped; images and thinking, which such upstreams
// cannot take, are dropped or replaced by a placeholder text. The result is a
// `Json` object, so its members (and those of every nested object) come out in
// ascending byte order of their names when written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "claude_proxy/internal/json_scan.h"
#include "foundation/json.h"

namespace lumenhold::claude_proxy {

using foundation::Json;

// Stands in for an image block that is not forwarded.
inline constexpr std::string_view kImageOmittedPlaceholder = "[图片已省略：当前上游不支持图像输入]";

// The chat-completions body for `request` (any JSON value; a non-object gives
// only `model` and an empty `messages`). A `target_model` that is not blank
// after trimming replaces the request's model.
Json anthropic_request_to_openai(const Json& request, std::string_view target_model);
// The same as the compact text that goes to the upstream, written without a
// document in between.
std::string anthropic_request_to_openai_text(const Json& request, std::string_view target_model);
// The same from a scanned text (request_body.h), as from the document the
// parser reads from that text; `size_hint` is reserved for the result.
std::string anthropic_request_to_openai_text(internal::JsonScan::Ref request,
                                             std::string_view target_model, std::size_t size_hint);
// The same appended to `out`.
void append_anthropic_request_to_openai_text(std::string& out, internal::JsonScan::Ref request,
                                             std::string_view target_model);

// One function tool per element of the Anthropic `tools` array that has a
// string `name`, in order; a value that is no array gives an empty array.
Json anthropic_tools_to_openai(const Json& tools);

// Exactly one text per element: the `text` of a text block, or
// "[<type> 内容已省略]" for any other block.
std::vector<std::string> collect_text_blocks(const Json& blocks);

}  // namespace lumenhold::claude_proxy
