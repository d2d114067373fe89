// A quick strict reader for the JSON texts a proxied request carries (its
// body, the reply, every streamed chunk): one pass into a flat list of values
// that point into the text, so reading a chunk builds no tree of maps and,
// once the list has grown, allocates nothing.
//
// It accepts only what the program's JSON parser accepts, and reads it to the
// same values: a text it declines (a syntax error, invalid UTF-8, a byte
// order mark, nesting past platform::kMaxJsonDepth) goes to that parser, which
// answers as before. Duplicate names: the last one counts, as in a parsed
// document. The text must outlive the reader's values; one reader is reused
// from text to text by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenhold::claude_proxy::internal {

class JsonScan {
 public:
  enum class Kind : std::uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

  class Ref;

  JsonScan();
  JsonScan(JsonScan&&) = default;
  JsonScan& operator=(JsonScan&&) = default;
  JsonScan(const JsonScan&) = default;
  JsonScan& operator=(const JsonScan&) = default;
  // Leaves its list's room to the next reader of this thread that has none.
  ~JsonScan();

  // Reads `text` (one value, white space around it); false when declined.
  // With `finite_numbers` a number past the range of a double is declined
  // too, as the parser declines it (the readers of replies and chunks take
  // it as they always have).
  bool read(std::string_view text, bool finite_numbers = false);
  // The value read; only after read() answered true.
  Ref root() const;

  // Whether `s`, a string of the text read (a value or a name), stands in
  // the text as it is, with no escape: it needs none when written again, and
  // the bytes around it are its quotes.
  bool plain(std::string_view s) const {
    return s.data() > text_.data() && s.data() + s.size() < text_.data() + text_.size();
  }

 private:
  struct Node {
    Kind kind = Kind::kNull;
    bool decoded = false;     // a string with escapes: its text is in decoded_
    std::uint32_t begin = 0;  // string contents (no quotes) or number token
    std::uint32_t size = 0;
    std::uint32_t end = 0;  // the index past this value's children
  };

  bool value(std::size_t depth);
  // A member's or element's value: strings and numbers, the most of them,
  // without a call of value() each.
  bool element(std::size_t depth);
  bool string();
  // The rest of a string whose first bytes need more than a look.
  bool string_rest(std::size_t start);
  bool number();
  bool literal(std::string_view word, Kind kind);
  // Mostly there is none, or a single one.
  [[gnu::always_inline]] void skip_space() {
    if (at_ < text_.size() && static_cast<unsigned char>(text_[at_]) > ' ') return;
    skip_more_space();
  }
  void skip_more_space();
  std::string_view chars(const Node& n) const {
    return (n.decoded ? std::string_view(decoded_) : text_).substr(n.begin, n.size);
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool finite_numbers_ = false;
  std::vector<Node> nodes_;
  std::string decoded_;

  friend class Ref;
};

// One value of a read text. Cheap to copy; valid while its reader holds the
// same text.
class JsonScan::Ref {
 public:
  Ref(const JsonScan* scan, std::uint32_t index) : scan_(scan), index_(index) {}

  Kind kind() const { return node().kind; }
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_boolean() const { return kind() == Kind::kTrue || kind() == Kind::kFalse; }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_true() const { return kind() == Kind::kTrue; }

  // A string's text, escapes resolved; a number's token as written.
  std::string_view text() const { return scan_->chars(node()); }
  const JsonScan& reader() const { return *scan_; }

  // An object's member by name (the last of that name), or nothing.
  std::optional<Ref> member(std::string_view name) const;

  // An object's members in the order written, duplicates included: `fn`
  // gets each name (escapes resolved) and value.
  template <class Fn>
  void for_each_member(Fn&& fn) const {
    if (!is_object()) return;
    for (std::uint32_t key = index_ + 1; key < node().end; key = scan_->nodes_[key + 1].end)
      fn(Ref(scan_, key).text(), Ref(scan_, key + 1));
  }

  // An array's elements in order; nothing for any other value.
  class Iterator {
   public:
    Iterator(const JsonScan* scan, std::uint32_t index) : scan_(scan), index_(index) {}
    Ref operator*() const { return Ref(scan_, index_); }
    Iterator& operator++();
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    const JsonScan* scan_;
    std::uint32_t index_;
  };
  Iterator begin() const;
  Iterator end() const;
  bool empty() const { return !(begin() != end()); }
  Ref front() const { return *begin(); }

 private:
  const Node& node() const { return scan_->nodes_[index_]; }

  const JsonScan* scan_;
  std::uint32_t index_;
};

}  // namespace lumenhold::claude_proxy::internal
