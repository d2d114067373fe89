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
//
// The library's parser reads the text and hands each piece to the document
// builder below, through its public SAX interface.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumenhold::platform {

inline constexpr std::size_t kMaxJsonDepth = 512;

// Why a text did not parse.
struct JsonParseError {
  // "<description> at line L column C" ("recursion limit exceeded at line 1
  // column 1537"); for a number too large for a double, the library's
  // description alone. Never the bytes read last: they can be part of a key.
  std::string text;
  // The byte the error stands at, counted from 1 as the library counts; 0
  // for a number too large, which the library reports without a place.
  std::size_t byte = 0;
};

// Sees every member name as it is read, with the depth of its object (1 for
// the members of the root).
using JsonKeyObserver = std::function<void(std::size_t depth, const std::string& name)>;

// The text of one of the library's errors as the page shows it: "<description>
// at line L column C" for a parse error, the description alone otherwise;
// what the library quotes of the bytes read last is left out. Plain string
// search, linear in the text however long the quoted bytes are.
std::string json_error_text(const nlohmann::json::exception& e);
// The same for a parse error handed to a SAX reader with the bytes read
// last (`last_read`, as the library quotes them): their length tells
// exactly where the quote ends, whatever they hold.
std::string json_error_text(const nlohmann::json::exception& e, std::string_view last_read);

namespace json_parse_internal {

// The errors of our own, placed as the library places its own (bytes from 1;
// lines end at '\n'): at the bracket that opens level max_depth + 1, or at
// the NUL byte at `index`.
JsonParseError depth_error(std::string_view text, std::size_t max_depth);
JsonParseError nul_error(std::string_view text, std::size_t index);

// Builds the document from the parser's events and stops at the first level
// past the limit. It builds what the library's own builder does: a repeated
// member name keeps its first place and takes the last value. Where objects
// are lists (ordered_json), the library's builder looks every name up among
// the members before it, so one object of n members took n * n / 2
// comparisons: seconds for a request body of 100,000 names. This one keeps
// the names of each open object past a few in a hash index instead.
template <class J>
class DocumentBuilder {
 public:
  using number_integer_t = typename J::number_integer_t;
  using number_unsigned_t = typename J::number_unsigned_t;
  using number_float_t = typename J::number_float_t;
  using string_t = typename J::string_t;
  using binary_t = typename J::binary_t;
  using object_t = typename J::object_t;

  DocumentBuilder(J& root, JsonParseError* error, const JsonKeyObserver& on_key)
      : root_(root), error_(error), on_key_(on_key) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(number_integer_t v) { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(J(v)); }
  bool string(string_t& v) { return put(J(v)); }
  bool binary(binary_t& v) { return put(J(std::move(v))); }
  bool start_object(std::size_t) { return open(J(J::value_t::object)); }
  bool start_array(std::size_t) { return open(J(J::value_t::array)); }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool key(string_t& name) {
    if (on_key_) on_key_(open_.size(), name);
    Open& o = open_.back();
    auto& members = o.value->template get_ref<object_t&>();
    if constexpr (kMembersInAList) {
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
    } else {
      slot_ = &members[name];
    }
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string& last_read, const Exception& e) {
    if (error_ != nullptr) {
      error_->text = json_error_text(e, last_read);
      if constexpr (std::is_same_v<Exception, typename J::parse_error>) error_->byte = e.byte;
    }
    return false;
  }

  bool too_deep() const { return too_deep_; }

 private:
  // ordered_json keeps an object's members in a list, looked up by place.
  static constexpr bool kMembersInAList = std::random_access_iterator<typename object_t::iterator>;
  static constexpr std::size_t kIndexFrom = 16;

  struct Names {};  // a sorted map finds its names itself
  struct Open {
    J* value;
    // Names to places, past kIndexFrom members.
    [[no_unique_address]] std::conditional_t<kMembersInAList,
                                             std::unordered_map<string_t, std::size_t>, Names>
        index;
  };

  bool put(J value) {
    place(std::move(value));
    return true;
  }
  bool open(J value) {
    if (open_.size() >= kMaxJsonDepth) {
      too_deep_ = true;
      return false;
    }
    open_.push_back({place(std::move(value)), {}});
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
  JsonParseError* error_;
  const JsonKeyObserver& on_key_;
  bool too_deep_ = false;
  std::vector<Open> open_;
  J* slot_ = nullptr;
};

}  // namespace json_parse_internal

// The document of a strict RFC 8259 text (no comments, nothing after the
// value, not even after a NUL byte), no deeper than kMaxJsonDepth. On bad or
// too deep text: a discarded value, and *error, when given, says why.
template <class J>
J parse_json_limited(std::string_view text, JsonParseError* error = nullptr,
                     const JsonKeyObserver& on_key = nullptr) {
  J result;
  json_parse_internal::DocumentBuilder<J> builder(result, error, on_key);
  const bool parsed = J::sax_parse(text.begin(), text.end(), &builder, J::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  if (builder.too_deep()) {
    if (error != nullptr) *error = json_parse_internal::depth_error(text, kMaxJsonDepth);
    return J(J::value_t::discarded);
  }
  if (!parsed) return J(J::value_t::discarded);
  // The library ends the text at a NUL byte (one is refused within strings),
  // so "{}\0x" would read as "{}": what follows a value is no JSON.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    if (error != nullptr) *error = json_parse_internal::nul_error(text, nul);
    return J(J::value_t::discarded);
  }
  return result;
}

}  // namespace lumenhold::platform
