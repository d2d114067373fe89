#include "claude_proxy/internal/json_access.h"

#include "foundation/json_writer.h"

namespace lumenhold::claude_proxy::internal {

const Json* member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& value, std::string_view name) {
  const Json* m = member(value, name);
  return m != nullptr && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

const std::string* non_empty_string_member(const Json& value, std::string_view name) {
  const std::string* s = string_member(value, name);
  return s != nullptr && !s->empty() ? s : nullptr;
}

std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  // A fraction, an exponent or a value beyond 64 bits parses as a float.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

std::optional<JsonScan::Ref> member(JsonScan::Ref value, std::string_view name) {
  return value.member(name);
}

std::optional<std::string_view> string_member(JsonScan::Ref value, std::string_view name) {
  const auto m = value.member(name);
  if (!m || !m->is_string()) return std::nullopt;
  return m->text();
}

std::optional<std::string_view> non_empty_string_member(JsonScan::Ref value,
                                                        std::string_view name) {
  auto s = string_member(value, name);
  return s && !s->empty() ? s : std::nullopt;
}

std::optional<std::uint64_t> non_negative_integer(const std::optional<JsonScan::Ref>& value) {
  // As a parsed document holds it: an integer token that fits in 64 bits
  // (signed when negative, so "-0" is 0); anything else is a float.
  if (!value || !value->is_number()) return std::nullopt;
  const std::string_view token = value->text();
  if (token.find_first_of(".eE") != std::string_view::npos) return std::nullopt;
  if (token.front() == '-') {
    if (token == "-0") return 0;
    return std::nullopt;
  }
  std::uint64_t n = 0;
  for (const char c : token) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string compact_json_with_member(const Json& object, std::string_view name,
                                     const Json& replacement) {
  std::string out;
  out.push_back('{');
  bool first = true;
  bool placed = false;
  auto write = [&](std::string_view key, const Json& value) {
    if (!first) out.push_back(',');
    first = false;
    foundation::append_json_string(out, key);
    out.push_back(':');
    out += compact_json(value);
  };
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    if (!placed && key >= name) {
      write(name, replacement);
      placed = true;
      if (key == name) continue;
    }
    write(key, it.value());
  }
  if (!placed) write(name, replacement);
  out.push_back('}');
  return out;
}

std::optional<Json> parse_json_value(std::string_view text) {
  return foundation::parse_json_quietly(text);
}

}  // namespace lumenhold::claude_proxy::internal
