/*
 * Turns an Anthropic Messages request into OpenAI chat-completions text by appending JSON straight
 * to one string. The templates accept a parsed Json or a scanned reference, and a few small
 * overloads hide the difference. request_text writes the top-level members in order and hands
 * messages, tool choice and tools to their own writers, which place elements through ListWriter. A
 * scanned conversion also sets a thread-local pointer while it runs, so that append_text can copy
 * strings from the source. The functions that return Json parse the written text back.
 */
#include "claude_proxy/request_conversion.h"

#include <string>
#include <vector>

#include "claude_proxy/internal/json_access.h"
#include "claude_proxy/internal/trimmed.h"
#include "foundation/files.h"
#include "foundation/json_writer.h"
#include "foundation/text.h"

namespace lumenhold::claude_proxy {

using namespace std::string_view_literals;

namespace {

using internal::compact_json;
using internal::JsonScan;
using internal::member;
using internal::non_negative_integer;
using internal::string_member;

// The conversion below reads a parsed document and a scanned text alike;
// these are the few reads that differ between the two.
std::string_view text_of(const Json& string) { return string.get_ref<const std::string&>(); }
std::string_view text_of(JsonScan::Ref string) { return string.text(); }
// The type is tested first because get<bool> throws on another type; the string "true" and the
// number 1 both count as false.
bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }
bool is_true(JsonScan::Ref value) { return value.is_true(); }
void append_compact(std::string& out, const Json& value) { out += compact_json(value); }
void append_compact(std::string& out, JsonScan::Ref value) {
  internal::append_compact_json(out, value);
}

// The text being converted, while a scanned one is: its strings that hold
// no escape are written as they stand in it.
thread_local const JsonScan* t_scanned = nullptr;

// Strings go out as the JSON writer writes them (invalid UTF-8 replaced).
void append_text(std::string& out, std::string_view text) {
  if (t_scanned != nullptr && t_scanned->plain(text)) {
    // Widens the view by one byte on each side to take in the source's own quotes, so hi goes out
    // as the four bytes "hi" with no escaping pass. This holds only for a view that covers a whole
    // string of the scanned text.
    out.append(text.data() - 1, text.size() + 2);
  } else if (foundation::is_valid_utf8(text)) {
    foundation::append_json_string(out, text);
  } else {
    out += compact_json(Json(std::string(text)));
  }
}

// Appends the texts collect_text_blocks gives for `blocks` (an array),
// `separator` between them.
template <class Value>
void append_block_texts(std::string& out, const Value& blocks, std::string_view separator) {
  bool first = true;
  for (const auto& block : blocks) {
    // The separator goes before every block but the first, even when a text block has no text.
    // With a newline, a text "a", an image and a text block without text give "a\n[image
    // 内容已省略]\n".
    if (!first) out += separator;
    first = false;
    const auto type = string_member(block, "type");
    if (type && *type == "text") {
      if (const auto text = string_member(block, "text")) out += *text;
    } else {
      out += "["sv;
      if (type) out += *type;
      out += " 内容已省略]"sv;
    }
  }
}

// A scratch text of the conversion.
struct ScratchText {
  std::string text;
};

// Texts joined as they are found, and whether there was any.
class Texts {
 public:
  // The separator is kept as a view and must outlive this object; the callers pass literals.
  explicit Texts(std::string_view separator) : separator_(separator) {}
  void add(std::string_view text) {
    if (any_) joined_.text += separator_;
    any_ = true;
    joined_.text += text;
  }
  bool any() const { return any_; }
  const std::string& joined() const { return joined_.text; }
  void take_into(std::string& out) { out.swap(joined_.text); }

 private:
  std::string_view separator_;
  ScratchText joined_;
  // Not the same as joined_ being empty: a single empty text still counts, and gives a message
  // with content "" where no text at all gives none, or null beside tool calls.
  bool any_ = false;
};

// The system prompt's text: the request's own string, or its blocks' texts
// joined into `joined`.
template <class Value>
std::string_view system_text(const Value& request, std::string& joined) {
  if (const auto s = string_member(request, "system")) return *s;
  const auto blocks = member(request, "system");
  if (!blocks || !blocks->is_array()) return {};
  Texts texts("\n");
  // The block's type is not looked at; a string "text" member is enough.
  for (const auto& block : *blocks) {
    if (const auto t = string_member(block, "text")) texts.add(*t);
  }
  // The text moves to the caller's string because the returned view would dangle once `texts` is
  // destroyed on return.
  texts.take_into(joined);
  return joined;
}

// Writes the elements of one JSON array, commas between them.
class ListWriter {
 public:
  explicit ListWriter(std::string& out) : out_(out) {}
  // Call this only when an element is sure to follow. The comma is written at once, so skipping
  // the element afterwards would leave invalid JSON such as "[a,]".
  std::string& next() {
    if (!first_) out_.push_back(',');
    first_ = false;
    return out_;
  }
  bool empty() const { return first_; }

 private:
  std::string& out_;
  bool first_ = true;
};

// One tool_result block becomes one tool message. String content is taken as it is, an array is
// joined line by line, any other value becomes its compact JSON, and absent content becomes "". It
// is gathered in a scratch string first because it has to be escaped as a single JSON string.
template <class Value>
void write_tool_message(const Value& block, ListWriter& list) {
  const auto id = string_member(block, "tool_use_id");
  ScratchText content_room;
  std::string& content = content_room.text;
  if (const auto c = member(block, "content")) {
    if (c->is_string()) {
      content = text_of(*c);
    } else if (c->is_array()) {
      append_block_texts(content, *c, "\n");
    } else {
      append_compact(content, *c);
    }
  }
  const auto is_error = member(block, "is_error");
  // The tool message written here has no error flag, so the failure travels in the text: "no file"
  // becomes "[tool error] no file".
  if (is_error && is_true(*is_error)) content.insert(0, "[tool error] ");
  std::string& out = list.next();
  out += "{\"content\":"sv;
  append_text(out, content);
  out += ",\"role\":\"tool\",\"tool_call_id\":"sv;
  append_text(out, id ? std::string_view(*id) : std::string_view());
  out += "}"sv;
}

// Writes one tool_use block as a function call; a missing id or name goes out as an empty string,
// so the object keeps its shape.
template <class Value>
void write_tool_call(const Value& block, ListWriter& list) {
  const auto id = string_member(block, "id");
  const auto name = string_member(block, "name");
  const auto input = member(block, "input");
  std::string& out = list.next();
  out += "{\"function\":{\"arguments\":"sv;
  if (input) {
    // The arguments are a JSON string that itself holds JSON, hence two steps: the input {"a":1}
    // is made compact, then escaped to "{\"a\":1}".
    ScratchText arguments;
    append_compact(arguments.text, *input);
    append_text(out, arguments.text);
  } else {
    append_text(out, "{}");
  }
  out += ",\"name\":"sv;
  append_text(out, name ? std::string_view(*name) : std::string_view());
  out += "},\"id\":"sv;
  append_text(out, id ? std::string_view(*id) : std::string_view());
  out += ",\"type\":\"function\"}"sv;
}

// Folds all blocks into at most one assistant message. Texts are run together with nothing between
// them, and blocks that are neither text nor tool_use are dropped. The calls collect in their own
// buffer because "content" must be written before "tool_calls" and is complete only after the last
// block.
template <class Value>
void write_assistant_blocks(const Value& blocks, ListWriter& messages) {
  Texts texts("");
  ScratchText calls_room;
  std::string& calls = calls_room.text;
  ListWriter call_list(calls);
  for (const auto& block : blocks) {
    const auto type = string_member(block, "type");
    if (!type) continue;
    if (*type == "text") {
      if (const auto t = string_member(block, "text")) texts.add(*t);
    } else if (*type == "tool_use") {
      write_tool_call(block, call_list);
    }
  }
  // Must come before messages.next(), which would otherwise leave a comma with no message behind
  // it.
  if (!texts.any() && call_list.empty()) return;
  std::string& out = messages.next();
  out += "{\"content\":"sv;
  if (!texts.any()) {
    out += "null"sv;
  } else {
    append_text(out, texts.joined());
  }
  out += ",\"role\":\"assistant\""sv;
  if (!call_list.empty()) {
    out += ",\"tool_calls\":["sv;
    out += calls;
    out += "]"sv;
  }
  out += "}"sv;
}

// Tool results go out at once as tool messages; the text and image parts
// follow them as one user message.
template <class Value>
void write_user_blocks(const Value& blocks, ListWriter& messages) {
  Texts texts("\n");
  for (const auto& block : blocks) {
    const auto type = string_member(block, "type");
    if (!type) continue;
    if (*type == "text") {
      if (const auto t = string_member(block, "text")) texts.add(*t);
    } else if (*type == "image") {
      texts.add(kImageOmittedPlaceholder);
    } else if (*type == "tool_result") {
      // Written during the loop while texts wait, so a text followed by a tool_result comes out as
      // tool, then user. Chat upstreams expect tool messages directly after the assistant message
      // that made the calls.
      write_tool_message(block, messages);
    }
  }
  if (!texts.any()) return;
  std::string& out = messages.next();
  out += "{\"content\":"sv;
  append_text(out, texts.joined());
  out += ",\"role\":\"user\"}"sv;
}

// A message without content, or with content that is neither string nor array, is left out. String
// content keeps its role as given, "user" if there is none; array content is written as assistant
// or, for every other role, as user and tool messages.
template <class Value>
void write_message(const Value& message, ListWriter& messages) {
  const auto role_member = string_member(message, "role");
  const std::string_view role = role_member ? std::string_view(*role_member) : "user";
  const auto content = member(message, "content");
  if (!content) return;
  if (content->is_string()) {
    std::string& out = messages.next();
    out += "{\"content\":"sv;
    append_text(out, text_of(*content));
    out += ",\"role\":"sv;
    append_text(out, role);
    out += "}"sv;
  } else if (content->is_array()) {
    if (role == "assistant") {
      write_assistant_blocks(*content, messages);
    } else {
      write_user_blocks(*content, messages);
    }
  }
}

// The caller has already written the key, so each branch must write exactly one value. A missing
// or unrecognised type ends as "auto".
template <class Value>
void write_tool_choice(const Value& choice, std::string& out) {
  const auto type = string_member(choice, "type");
  if (type && *type == "any") {
    out += "\"required\""sv;
  } else if (type && *type == "none") {
    out += "\"none\""sv;
  } else if (type && *type == "tool") {
    const auto name = string_member(choice, "name");
    out += "{\"function\":{\"name\":"sv;
    append_text(out, name ? std::string_view(*name) : std::string_view());
    out += "},\"type\":\"function\"}"sv;
  } else {
    out += "\"auto\""sv;
  }
}

// Appends the tools part without its brackets; false, with nothing
// appended, when no tool has a name.
template <class Value>
bool append_tools(std::string& out, const Value& tools) {
  if (!tools.is_array()) return false;
  ListWriter list(out);
  for (const auto& tool : tools) {
    const auto name = string_member(tool, "name");
    // Skipped before list.next() is called, so an unnamed tool leaves no stray comma.
    if (!name) continue;
    const auto description = string_member(tool, "description");
    const auto schema = member(tool, "input_schema");
    std::string& o = list.next();
    o += "{\"function\":{\"description\":"sv;
    append_text(o, description ? std::string_view(*description) : std::string_view());
    o += ",\"name\":"sv;
    append_text(o, *name);
    o += ",\"parameters\":"sv;
    if (schema) {
      append_compact(o, *schema);
    } else {
      // A tool without a schema is declared as taking a plain object.
      o += "{\"type\":\"object\"}"sv;
    }
    o += "},\"type\":\"function\"}"sv;
  }
  return !list.empty();
}

// The tools part without its brackets; empty when no tool has a name.
template <class Value>
std::string tools_text(const Value& tools) {
  std::string out;
  append_tools(out, tools);
  return out;
}

// Appends to `out`.
template <class Value>
void request_text(std::string& out, const Value& request, std::string_view target_model) {
  // Members in ascending byte order, as the JSON writer puts them.
  out += "{"sv;
  // The one member that can precede "messages", so its comma trails. "messages" is always written,
  // and the members after it bring their comma in front.
  if (const auto max_tokens = member(request, "max_tokens"); non_negative_integer(max_tokens)) {
    out += "\"max_tokens\":"sv;
    append_compact(out, *max_tokens);
    out += ","sv;
  }
  out += "\"messages\":["sv;
  {
    // The system prompt and the converted messages share this writer, which puts the comma between
    // them. An empty system prompt adds no message.
    ListWriter messages(out);
    ScratchText joined;
    if (const std::string_view system = system_text(request, joined.text); !system.empty()) {
      std::string& o = messages.next();
      o += "{\"content\":"sv;
      append_text(o, system);
      o += ",\"role\":\"system\"}"sv;
    }
    if (const auto list = member(request, "messages"); list && list->is_array()) {
      for (const auto& message : *list) write_message(message, messages);
    }
  }
  out += "],\"model\":"sv;
  // The trimmed name is what goes out: " m " is sent as "m". A blank target falls back to the
  // request's own model, or to "" when that is no string.
  const std::string_view model = internal::trimmed(target_model);
  if (!model.empty()) {
    append_text(out, model);
  } else {
    const auto own = string_member(request, "model");
    append_text(out, own ? std::string_view(*own) : std::string_view());
  }
  if (const auto stop = member(request, "stop_sequences");
      stop && stop->is_array() && !stop->empty()) {
    out += ",\"stop\":"sv;
    append_compact(out, *stop);
  }
  if (const auto stream = member(request, "stream"); stream && is_true(*stream)) {
    // include_usage asks the upstream to report token usage at the end of the stream, which it
    // otherwise leaves out.
    out += ",\"stream\":true,\"stream_options\":{\"include_usage\":true}"sv;
  }
  if (const auto number = member(request, "temperature"); number && number->is_number()) {
    out += ",\"temperature\":"sv;
    append_compact(out, *number);
  }
  // Comes before "tools" because '_' (0x5F) sorts below 's' (0x73).
  if (const auto choice = member(request, "tool_choice")) {
    out += ",\"tool_choice\":"sv;
    write_tool_choice(*choice, out);
  }
  if (const auto tools = member(request, "tools"); tools && tools->is_array()) {
    // Written in place, and taken back when no tool has a name.
    const std::size_t mark = out.size();
    out += ",\"tools\":["sv;
    if (append_tools(out, *tools)) {
      out += "]"sv;
    } else {
      // The mark was taken ahead of the key, so this removes the comma, the key and the open
      // bracket together.
      out.resize(mark);
    }
  }
  if (const auto number = member(request, "top_p"); number && number->is_number()) {
    out += ",\"top_p\":"sv;
    append_compact(out, *number);
  }
  out += "}"sv;
}

}  // namespace

std::string anthropic_request_to_openai_text(const Json& request, std::string_view target_model) {
  std::string out;
  out.reserve(256);
  request_text(out, request, target_model);
  return out;
}

std::string anthropic_request_to_openai_text(internal::JsonScan::Ref request,
                                             std::string_view target_model, std::size_t size_hint) {
  std::string out;
  out.reserve(size_hint);
  append_anthropic_request_to_openai_text(out, request, target_model);
  return out;
}

void append_anthropic_request_to_openai_text(std::string& out, internal::JsonScan::Ref request,
                                             std::string_view target_model) {
  // Clears the pointer even if the conversion throws. Left set, it would make a later conversion
  // on this thread test its strings against a scan that may be gone. It resets to null and not to
  // an earlier value, so scanned conversions must not nest.
  struct Scanned {
    explicit Scanned(const JsonScan& scan) { t_scanned = &scan; }
    ~Scanned() { t_scanned = nullptr; }
  } scanned(request.reader());
  request_text(out, request, target_model);
}

Json anthropic_request_to_openai(const Json& request, std::string_view target_model) {
  return Json::parse(anthropic_request_to_openai_text(request, target_model));
}

Json anthropic_tools_to_openai(const Json& tools) {
  // With no named tool the inner text is empty, and "[]" parses to an empty array.
  return Json::parse("[" + tools_text(tools) + "]");
}

// append_block_texts makes the same choice for each block while joining; change the two together.
std::vector<std::string> collect_text_blocks(const Json& blocks) {
  std::vector<std::string> texts;
  if (!blocks.is_array()) return texts;
  for (const Json& block : blocks) {
    const std::string* type = string_member(block, "type");
    if (type != nullptr && *type == "text") {
      const std::string* text = string_member(block, "text");
      texts.push_back(text != nullptr ? *text : std::string());
    } else {
      texts.push_back("[" + (type != nullptr ? *type : std::string()) + " 内容已省略]");
    }
  }
  return texts;
}

}  // namespace lumenhold::claude_proxy
