// The one JSON parse of the program: request bodies, stored files and other
// tools' files all come through here (foundation/json.h wraps it for the
// areas; the key-file store below foundation calls it directly).
//
// The parser keeps no stack of its own, but copying, printing and converting
// a document recurse once per level, so a text nested tens of thousands deep
// would end the program on a stack overflow far from the parse. Past
// kMaxJsonDepth levels of arrays and objects the parse fails instead, with a
// parse error at the first bracket past the limit: "recursion limit
// exceeded" at its line and column.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumenhold::platform {

inline constexpr std::size_t kMaxJsonDepth = 512;

namespace json_parse_internal {

// Where the bracket that opens level max_depth + 1 stands, counted as the
// library counts (bytes; lines end at '\n'). The text before it has parsed
// already, so only strings need following.
inline nlohmann::detail::position_t position_past_depth(std::string_view text,
                                                        std::size_t max_depth) {
  nlohmann::detail::position_t pos;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    ++pos.chars_read_total;
    ++pos.chars_read_current_line;
    if (in_string) {
      if (c == '\\') {
        ++i;
        ++pos.chars_read_total;
        ++pos.chars_read_current_line;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '\n') {
      ++pos.lines_read;
      pos.chars_read_current_line = 0;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return pos;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return pos;
}

// Where the byte at `index` stands, counted as the library counts.
inline nlohmann::detail::position_t position_at(std::string_view text, std::size_t index) {
  nlohmann::detail::position_t pos;
  const std::size_t line_start = text.rfind('\n', index);
  pos.chars_read_total = index + 1;
  pos.lines_read = static_cast<std::size_t>(std::count(text.begin(), text.begin() + index, '\n'));
  pos.chars_read_current_line =
      line_start == std::string_view::npos ? index + 1 : index - line_start;
  return pos;
}

// Hands every event to `Inner` (the library's document builders) and stops
// the parse at the first level past the limit.
template <class J, class Inner>
class DepthLimitedSax {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;

  explicit DepthLimitedSax(Inner& inner) : inner_(inner) {}

  bool null() { return inner_.null(); }
  bool boolean(bool v) { return inner_.boolean(v); }
  bool number_integer(number_integer_t v) { return inner_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return inner_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return inner_.number_float(v, s); }
  bool string(string_t& v) { return inner_.string(v); }
  bool binary(binary_t& v) { return inner_.binary(v); }
  bool key(string_t& v) { return inner_.key(v); }
  bool start_object(std::size_t n) { return enter() && inner_.start_object(n); }
  bool end_object() {
    --depth_;
    return inner_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && inner_.start_array(n); }
  bool end_array() {
    --depth_;
    return inner_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
    return inner_.parse_error(at, token, e);
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    too_deep_ = true;
    return false;
  }

  Inner& inner_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// The document builder of an ordered document. The library's looks every
// member name up among the members before it (an ordered object is a list),
// so one object of n members took n * n / 2 comparisons: seconds for a
// request body of 100,000 names. This one keeps the names of each open
// object past a few in a hash index, and otherwise builds what the library's
// does: a repeated name keeps its first place and takes the last value.
template <class J>
class OrderedDomBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;
  using object_t = typename J::object_t;

  OrderedDomBuilder(J& root, bool allow_exceptions)
      : root_(root), allow_exceptions_(allow_exceptions) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) { return put(J(v)); }
  bool binary(binary_t& v) { return put(J(std::move(v))); }
  bool start_object(std::size_t) {
    open_.push_back({place(J(J::value_t::object)), {}});
    return true;
  }
  bool key(string_t& name) {
    Open& o = open_.back();
    auto& members = o.value->template get_ref<object_t&>();
    if (o.index.empty() && members.size() < kIndexFrom) {
      for (auto& member : members) {
        if (member.first == name) {
          slot_ = &member.second;
          return true;
        }
      }
    } else {
      if (o.index.empty()) {
        o.index.reserve(members.size() * 2);
        for (std::size_t i = 0; i < members.size(); ++i)
          o.index.emplace((members.begin() + i)->first, i);
      }
      const auto [it, added] = o.index.emplace(name, members.size());
      if (!added) {
        slot_ = &(members.begin() + it->second)->second;
        return true;
      }
    }
    members.emplace_back(name, J());
    slot_ = &members.back().second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back({place(J(J::value_t::array)), {}});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    errored_ = true;
    if (allow_exceptions_) throw e;
    return false;
  }
  bool is_errored() const { return errored_; }

 private:
  static constexpr std::size_t kIndexFrom = 16;

  struct Open {
    J* value;
    std::unordered_map<string_t, std::size_t> index;  // names to places, past kIndexFrom
  };

  bool put(J value) {
    place(std::move(value));
    return true;
  }
  // Where a value goes: the root, the end of the open array, or the member
  // whose name came last. Open containers never move: nothing is added to
  // their parents while they are open.
  J* place(J value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    J& container = *open_.back().value;
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  J& root_;
  bool allow_exceptions_;
  bool errored_ = false;
  std::vector<Open> open_;
  J* slot_ = nullptr;
};

template <class J>
inline constexpr bool kOrdered = nlohmann::detail::is_ordered_map<typename J::object_t>::value;

// Whether the text parsed into the document `inner` builds. A too deep text
// throws when allow_exceptions is set; the library's own errors throw from
// `inner`.
template <class J, class Inner>
bool parse_into(std::string_view text, Inner& inner, bool allow_exceptions) {
  DepthLimitedSax<J, Inner> sax(inner);
  const bool parsed = J::sax_parse(text.begin(), text.end(), &sax, J::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  if (sax.too_deep() && allow_exceptions) {
    throw nlohmann::detail::parse_error::create(101, position_past_depth(text, kMaxJsonDepth),
                                                "recursion limit exceeded", nullptr);
  }
  if (!parsed || sax.too_deep() || inner.is_errored()) return false;
  // The library ends the text at a NUL byte (one is refused within strings),
  // so "{}\0x" would read as "{}": what follows a value is no JSON.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    if (allow_exceptions) {
      throw nlohmann::detail::parse_error::create(
          101, position_at(text, nul),
          "syntax error while parsing value - unexpected NUL byte; expected end of input", nullptr);
    }
    return false;
  }
  return true;
}

}  // namespace json_parse_internal

// J::parse(text, observer, allow_exceptions) with comments refused and the
// depth limit: on bad or too deep text it throws J's parse_error when
// allow_exceptions is set and returns a discarded value otherwise.
template <class J>
J parse_json_limited(std::string_view text, const typename J::parser_callback_t& observer = nullptr,
                     bool allow_exceptions = true) {
  J result;
  if (observer) {
    nlohmann::detail::json_sax_dom_callback_parser<J> inner(result, observer, allow_exceptions);
    if (!json_parse_internal::parse_into<J>(text, inner, allow_exceptions))
      return J(J::value_t::discarded);
    // As the library does: a root the observer dropped reads as null.
    if (result.is_discarded()) return J();
    return result;
  }
  if constexpr (json_parse_internal::kOrdered<J>) {
    json_parse_internal::OrderedDomBuilder<J> inner(result, allow_exceptions);
    if (!json_parse_internal::parse_into<J>(text, inner, allow_exceptions))
      return J(J::value_t::discarded);
  } else {
    nlohmann::detail::json_sax_dom_parser<J> inner(result, allow_exceptions);
    if (!json_parse_internal::parse_into<J>(text, inner, allow_exceptions))
      return J(J::value_t::discarded);
  }
  return result;
}

}  // namespace lumenhold::platform
