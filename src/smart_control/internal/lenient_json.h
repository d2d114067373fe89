// The lenient reading of Codex's JSON that the protocol files share: a key
// of the wrong type is absent, texts are trimmed and blank texts missing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "foundation/text.h"
#include "smart_control/protocol.h"

namespace lumenhold::smart_control::internal {

inline const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(std::string(key));
  return it == v.end() ? nullptr : &*it;
}

inline bool has_key(const Json& v, std::string_view key) { return member(v, key) != nullptr; }

inline const Json* path_of(const Json& v, std::initializer_list<std::string_view> keys) {
  const Json* at = &v;
  for (std::string_view k : keys) {
    at = member(*at, k);
    if (!at) return nullptr;
  }
  return at;
}

// A usable text: a string not blank after trimming; trimmed.
inline std::optional<std::string> usable_text(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string t = foundation::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

inline std::string first_usable(const Json& v, std::initializer_list<std::string_view> keys) {
  return first_usable_text(v, keys);
}

inline std::string string_or_empty(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : "";
}

inline std::optional<std::uint64_t> unsigned_of(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// Digits with at most one leading "+", fitting in 64 bits.
inline std::optional<std::uint64_t> parse_unsigned_text(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

inline std::string with_ellipsis(std::string_view text, std::size_t n) {
  std::string cut = foundation::truncate_chars(text, n);
  if (cut.size() < text.size()) cut += "…";
  return cut;
}

}  // namespace lumenhold::smart_control::internal
