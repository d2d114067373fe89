#include "claude_proxy/internal/json_access.h"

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

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse_json_value(std::string_view text) {
  return foundation::parse_json_quietly(text);
}

}  // namespace lumenhold::claude_proxy::internal
