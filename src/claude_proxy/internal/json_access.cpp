/*
 * Looks up members of JSON values and writes values back as compact text, both for a parsed Json
 * document and for a JsonScan of the raw text. The scan side reproduces what the document's writer
 * would give: members sorted by name, the last of equal names, numbers normalized. There
 * append_compact_json picks by kind and append_object calls it again for each member it writes,
 * with one thread-local list serving the nested objects as a stack. The variants that set a member
 * merge it into the sorted order while writing, so the source object is neither copied nor
 * changed.
 */
#include "claude_proxy/internal/json_access.h"

#include <algorithm>
#include <vector>

#include "foundation/json_writer.h"

namespace lumenhold::claude_proxy::internal {

using namespace std::string_view_literals;

// The result points into `value` and lasts no longer than the member does.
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
  // The parser stores integers without a minus as unsigned; a Json built in code may hold a signed
  // 5, which the lines below accept, while -3 gives nothing.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto signed_value = value->get<std::int64_t>();
  if (signed_value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(signed_value);
}

std::optional<std::uint64_t> non_negative_integer(const std::optional<JsonScan::Ref>& value) {
  // As a parsed document holds it: an integer token that fits in 64 bits
  // (signed when negative, so "-0" is 0); anything else is a float.
  if (!value || !value->is_number()) return std::nullopt;
  const std::string_view token = value->text();
  const bool negative = token.front() == '-';
  std::uint64_t n = 0;
  bool overflow = false;
  for (std::size_t i = negative ? 1 : 0; i < token.size(); ++i) {
    const char c = token[i];
    // A fraction or an exponent.
    if (c < '0' || c > '9') return std::nullopt;
    // The flag sticks once set, since n has wrapped and means nothing from then on.
    // "18446744073709551616" is one past the 64-bit maximum and overflows on its last digit.
    overflow |= __builtin_mul_overflow(n, 10u, &n);
    overflow |= __builtin_add_overflow(n, static_cast<std::uint64_t>(c - '0'), &n);
  }
  if (overflow) return std::nullopt;
  // Among negative tokens "-0" alone passes; "-7" gives nothing.
  if (negative) return token.size() == 2 && n == 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
  return n;
}

std::string compact_json(const Json& value) {
  // Indent -1 keeps everything on one line, and the replace handler puts U+FFFD for invalid UTF-8
  // where the default one would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Relies on the document iterating in ascending key order: the new member goes before the first
// key that is not smaller. Setting "b" in {"a":1,"c":3} writes a, then b on reaching c, then c.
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
      // The old value of the same name is dropped, as its replacement has just been written.
      if (key == name) continue;
    }
    write(key, it.value());
  }
  // Reached unplaced when the object is empty or its keys are all smaller than `name`.
  if (!placed) write(name, replacement);
  out.push_back('}');
  return out;
}

namespace {

// An integer token as the parser keeps it: unsigned when it fits 64 bits, a
// negative one when it fits 64 bits signed; else it is read as a double.
bool fits_integer(std::string_view token) {
  const bool negative = token.front() == '-';
  const std::string_view digits = negative ? token.substr(1) : token;
  const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  // JSON numbers have no leading zeros, so fewer digits mean a smaller number, and digit strings
  // of equal length compare as their values do.
  return digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
}

// Integers that fit are copied as written. Others take the form of the parsed double: "1.50"
// becomes 1.5. A token the parser refuses is copied unchanged.
void append_number(std::string& out, std::string_view token) {
  if (token.find_first_of(".eE") == std::string_view::npos && fits_integer(token)) {
    if (token == "-0") {
      out.push_back('0');
    } else {
      out.append(token);
    }
    return;
  }
  // Rare in a request: the document's own writer formats the double.
  if (auto parsed = foundation::parse_json_quietly(token)) {
    out += compact_json(*parsed);
  } else {
    out.append(token);
  }
}

struct Member {
  std::string_view name;
  JsonScan::Ref value;
  // Position in the source object, which tells members of the same name apart after sorting.
  std::uint32_t order;
};

// The members of the objects being written, the outer ones' first: one
// list for every level, so a request's objects allocate nothing once it
// has grown.
thread_local std::vector<Member> t_members;

// Collects the members, sorts them and writes them out. {"b":1,"a":2,"b":3} sorts to a, b, b and
// gives {"a":2,"b":3}. With `replace` set, `replacement` takes the place of the member `replaced`
// or is inserted where that name sorts.
void append_object(std::string& out, JsonScan::Ref object, std::string_view replaced,
                   std::string_view replacement, bool replace) {
  // Entries below `base` belong to the enclosing objects still being written and must stay
  // untouched.
  const std::size_t base = t_members.size();
  std::uint32_t order = 0;
  object.for_each_member([&](std::string_view name, JsonScan::Ref value) {
    t_members.push_back(Member{name, value, order++});
  });
  std::sort(t_members.begin() + static_cast<std::ptrdiff_t>(base), t_members.end(),
            [](const Member& a, const Member& b) {
              // std::sort does not keep equal names in their source order, so `order` has to
              // decide.
              const int c = a.name.compare(b.name);
              return c < 0 || (c == 0 && a.order < b.order);
            });
  const std::size_t end = t_members.size();
  out.push_back('{');
  bool first = true;
  auto write = [&](std::string_view name, auto&& value) {
    if (!first) out.push_back(',');
    first = false;
    append_scanned_string(out, object.reader(), name);
    out.push_back(':');
    value();
  };
  // Without a replacement both insertion points below are switched off from the start.
  bool placed = !replace;
  for (std::size_t i = base; i < end;) {
    // Of the members of one name, the last counts.
    std::size_t last = i;
    while (last + 1 < end && t_members[last + 1].name == t_members[i].name) ++last;
    // A copy: the nested writes may grow the list.
    const Member m = t_members[last];
    i = last + 1;
    if (!placed && m.name >= replaced) {
      write(replaced, [&] { out.append(replacement); });
      placed = true;
      if (m.name == replaced) continue;
    }
    write(m.name, [&] { append_compact_json(out, m.value); });
  }
  if (!placed) write(replaced, [&] { out.append(replacement); });
  out.push_back('}');
  // Gives the list back as the enclosing object left it; erasing keeps the capacity for the next
  // object.
  t_members.erase(t_members.begin() + static_cast<std::ptrdiff_t>(base), t_members.end());
}

}  // namespace

// Recurses once per nesting level, which JsonScan's own depth limit bounds.
void append_compact_json(std::string& out, JsonScan::Ref value) {
  switch (value.kind()) {
    case JsonScan::Kind::kNull:
      out += "null"sv;
      return;
    case JsonScan::Kind::kFalse:
      out += "false"sv;
      return;
    case JsonScan::Kind::kTrue:
      out += "true"sv;
      return;
    case JsonScan::Kind::kNumber:
      return append_number(out, value.text());
    case JsonScan::Kind::kString:
      return append_scanned_string(out, value.reader(), value.text());
    case JsonScan::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const JsonScan::Ref element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_compact_json(out, element);
      }
      out.push_back(']');
      return;
    }
    case JsonScan::Kind::kObject:
      return append_object(out, value, {}, {}, false);
  }
}

std::string compact_json(JsonScan::Ref value) {
  std::string out;
  append_compact_json(out, value);
  return out;
}

void append_compact_json_with_member(std::string& out, JsonScan::Ref object, std::string_view name,
                                     std::string_view replacement) {
  // The replacement goes in byte for byte, so it must already be valid compact JSON.
  append_object(out, object, name, replacement, true);
}

std::optional<Json> parse_json_value(std::string_view text) {
  return foundation::parse_json_quietly(text);
}

}  // namespace lumenhold::claude_proxy::internal
