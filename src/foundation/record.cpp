/*
 * Parses JSON records and reads their members, with error sentences that can carry a line and
 * column. RecordDocument::parse feeds parser events to RecordDocumentBuilder, which fills the tree
 * and a list of byte spans, then pairs each node's address with its span. Readers made over a
 * document report faults into it, and it keeps the one earliest in the text, whatever order the
 * members are read in. Readers without a document stop looking members up after an error. Callers
 * read the members, call finish() where sequences are accepted, then check status().
 */
#include "foundation/record.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>

#include "foundation/text.h"
#include "platform/json_parse.h"

namespace lumenhold::foundation {

namespace {

// SAX pass that stops at the first member name repeated within one object.
class DuplicateFinder : public nlohmann::json_sax<OrderedJson> {
 public:
  std::string duplicate;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // Each open object gets its own set, so {"a":{"a":1}} passes while {"a":1,"a":2} stops at the
    // second key. Arrays need none, since a key belongs to the innermost open object.
    open_.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!open_.back().insert(k).second) {
      duplicate = k;
      return false;
    }
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const OrderedJson::exception&) override {
    return false;
  }

 private:
  std::vector<std::set<std::string>> open_;
};

// Walks the text one byte at a time for the library's lexer and leaves the
// number of bytes taken where the SAX handler can see it: the lexer reads no
// further ahead than one byte after a number.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, const char* base, std::size_t* taken)
      : p_(p), base_(base), taken_(taken) {}
  reference operator*() const { return *p_; }
  // The count is shared through a pointer, so it stays right when the library copies the iterator.
  CountingIterator& operator++() {
    ++p_;
    *taken_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  const char* base_;
  std::size_t* taken_;
};

// How many containers may be open at once: the 129th nested one is an error. This also bounds the
// recursion in collect_nodes.
constexpr std::size_t kMaxDepth = 128;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Builds the tree from the parser's events and notes where every value begins
// and ends, in document order.
class RecordDocumentBuilder : public nlohmann::json_sax<OrderedJson> {
 public:
  RecordDocumentBuilder(std::string_view text, RecordDocument& doc) : text_(text), doc_(doc) {}

  std::size_t taken = 0;                    // bytes the lexer has read
  std::string error;                        // a syntax error or the depth limit
  std::vector<RecordDocument::Span> spans;  // document order

  // Literals and strings end on the byte the lexer has just taken, so `taken` is already their
  // end; only numbers need number_end().
  bool null() override { return scalar(OrderedJson(nullptr), taken); }
  bool boolean(bool v) override { return scalar(OrderedJson(v), taken); }
  bool number_integer(number_integer_t v) override { return scalar(OrderedJson(v), number_end()); }
  bool number_unsigned(number_unsigned_t v) override {
    return scalar(OrderedJson(v), number_end());
  }
  bool number_float(number_float_t v, const string_t&) override {
    return scalar(OrderedJson(v), number_end());
  }
  bool string(string_t& v) override { return scalar(OrderedJson(std::move(v)), taken); }
  bool binary(binary_t&) override { return true; }

  bool start_object(std::size_t) override { return open(OrderedJson::object()); }
  bool start_array(std::size_t) override { return open(OrderedJson::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    // Set while discarding too, so that the next value_begin() starts from the right place.
    prev_ = taken;
    if (discarding_) return true;
    if (stack_.back().node->contains(k)) {
      // A repeat is recorded as a fault, not as a syntax error: parsing goes on, the first value
      // stays in the tree and the second is skipped. A syntax error further on still makes parse()
      // fail outright.
      doc_.add_fault(taken, "duplicate field `" + k + "`");
      discarding_ = true;
      discard_depth_ = 0;
      return true;
    }
    key_ = k;
    return true;
  }

  bool parse_error(std::size_t, const std::string& last_read,
                   const OrderedJson::exception& e) override {
    error = platform::json_error_text(e, last_read);
    return false;
  }

 private:
  struct Open {
    OrderedJson* node;
    std::size_t span;
  };

  std::size_t number_end() const {
    // The lexer has read the byte after the number unless the text ended.
    std::size_t end = taken;
    // In `[12]` the lexer has taken 4 bytes and the last is `]`, so the end steps back to 3. In
    // the bare text `12` the last byte taken is a digit and the end stays 2.
    if (end > 0 && !std::isdigit(static_cast<unsigned char>(text_[end - 1]))) --end;
    return end;
  }

  std::size_t value_begin() const {
    // In `{"a": 1}` the key leaves prev_ at 4; skipping the colon and the space gives 6, the
    // offset of the 1.
    std::size_t i = prev_;
    while (i < text_.size() && (is_json_space(text_[i]) || text_[i] == ':' || text_[i] == ',')) ++i;
    return i;
  }

  OrderedJson* place(OrderedJson&& v) {
    if (stack_.empty()) {
      *doc_.root_ = std::move(v);
      return doc_.root_.get();
    }
    OrderedJson* parent = stack_.back().node;
    if (parent->is_array()) {
      // Growing a container may move its elements, but only the innermost open one grows, and none
      // of its children is open then, so the node pointers in stack_ stay valid.
      parent->push_back(std::move(v));
      return &parent->back();
    }
    auto& members = parent->get_ref<OrderedJson::object_t&>();
    return &members.emplace(key_, std::move(v)).first->second;
  }

  bool scalar(OrderedJson&& v, std::size_t end) {
    // Must be worked out before prev_ moves on to the end of this value.
    const std::size_t begin = value_begin();
    prev_ = end;
    if (discarding_) {
      // At depth 0 this scalar is the whole value of the repeated member, so skipping ends here;
      // deeper down it is only a part of it.
      if (discard_depth_ == 0) discarding_ = false;
      return true;
    }
    place(std::move(v));
    spans.push_back({begin, end});
    return true;
  }

  bool open(OrderedJson&& v) {
    prev_ = taken;
    if (discarding_) {
      ++discard_depth_;
      return true;
    }
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded" + doc_.position_text(taken);
      return false;
    }
    OrderedJson* node = place(std::move(v));
    // `taken` is just past the opening bracket, so the value began one byte earlier. close() fills
    // in the end, through an index because the spans vector may reallocate.
    spans.push_back({taken - 1, 0});
    stack_.push_back({node, spans.size() - 1});
    return true;
  }

  bool close() {
    prev_ = taken;
    if (discarding_) {
      // For `{"a":1,"a":[2,{}]}` the depth goes 1, 2, 1, 0 over the skipped array, and normal
      // building resumes after its closing bracket.
      if (--discard_depth_ == 0) discarding_ = false;
      return true;
    }
    spans[stack_.back().span].end = taken;
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  RecordDocument& doc_;
  std::vector<Open> stack_;
  std::string key_;
  std::size_t prev_ = 0;     // where the previous event left off
  bool discarding_ = false;  // skipping the value of a repeated member
  std::size_t discard_depth_ = 0;
};

namespace {

// Lists a container before its members, which is the order in which the builder adds spans.
void collect_nodes(const OrderedJson& v, std::vector<const OrderedJson*>& out) {
  out.push_back(&v);
  if (v.is_object()) {
    for (const auto& [k, member] : v.items()) collect_nodes(member, out);
  } else if (v.is_array()) {
    for (const auto& item : v) collect_nodes(item, out);
  }
}

}  // namespace

Result<RecordDocument> RecordDocument::parse(std::string_view text, bool allow_bom) {
  if (starts_with_utf8_bom(text) && !allow_bom) return Err("expected value at line 1 column 1");
  // Offsets and columns count from after the byte order mark.
  text = strip_utf8_bom(text);

  RecordDocument doc;
  // Held on the heap, so the node addresses kept in spans_ survive moving the document out of this
  // function.
  doc.root_ = std::make_unique<OrderedJson>();
  doc.text_ = std::string(text);
  // The line starts must be complete before parsing, because the builder's depth error already
  // asks for position_text().
  doc.line_starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') doc.line_starts_.push_back(i + 1);

  RecordDocumentBuilder builder(text, doc);
  const char* base = text.data();
  CountingIterator first(base, base, &builder.taken);
  CountingIterator last(base + text.size(), base, &builder.taken);
  // Not strict, so the parser stops after the first value, and what follows it is judged below as
  // a fault. The result is not needed here: syntax errors and the depth limit leave their text in
  // builder.error.
  OrderedJson::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                         /*strict=*/false);
  if (!builder.error.empty()) return Err(builder.error);

  // Addresses are taken only now, because elements could still move while the tree was growing.
  std::vector<const OrderedJson*> nodes;
  collect_nodes(*doc.root_, nodes);
  // The two lists are paired by index, so unequal lengths would give nodes the wrong positions.
  if (nodes.size() != builder.spans.size()) return Err("internal error: JSON positions lost");
  doc.spans_.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i)
    doc.spans_.emplace_back(nodes[i], builder.spans[i]);
  // Sorted by address for the binary search in span_of(). std::less orders unrelated pointers
  // consistently, which a bare < does not promise.
  std::sort(doc.spans_.begin(), doc.spans_.end(),
            [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });

  // The first span is the root. For `{} x` it ends at 2, the space is skipped, and the fault is
  // put at 4, the column of the x.
  std::size_t i = builder.spans.empty() ? 0 : builder.spans.front().end;
  while (i < text.size() && is_json_space(text[i])) ++i;
  if (i < text.size()) doc.add_fault(i + 1, "trailing characters");
  return doc;
}

// The lookup is by address, so `value` must be the node inside this document; a copy of it gives a
// default Span.
RecordDocument::Span RecordDocument::span_of(const OrderedJson& value) const {
  auto it = std::lower_bound(
      spans_.begin(), spans_.end(), &value,
      [](const auto& entry, const OrderedJson* p) { return std::less<>()(entry.first, p); });
  if (it == spans_.end() || it->first != &value) return {};
  return it->second;
}

std::string RecordDocument::position_text(std::size_t consumed) const {
  auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), consumed);
  const std::size_t line = static_cast<std::size_t>(it - line_starts_.begin());
  const std::size_t column = consumed - *(it - 1);
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

void RecordDocument::add_fault(std::size_t consumed, std::string sentence) {
  // The smaller offset wins and a tie keeps the earlier report, so the order in which callers
  // check members does not decide between faults at different places.
  if (fault_ && fault_->consumed <= consumed) return;
  fault_ = Fault{consumed, std::move(sentence)};
}

void RecordDocument::fail_after(const OrderedJson& value, std::string sentence) {
  add_fault(span_of(value).end, std::move(sentence));
}

void RecordDocument::fail_type(const OrderedJson& value, std::string_view expectation) {
  const Span s = span_of(value);
  // A container is placed before its opening bracket, anything else after its last byte: in `{"a":
  // [1]}` the offset is 6, in `{"a": 12}` it is 8.
  const bool entered = value.is_object() || value.is_array();
  add_fault(entered ? s.begin : s.end, invalid_type_error(value, expectation));
}

void RecordDocument::fail_on(const OrderedJson& value, std::string sentence) {
  // One past the start, so the column is that of the value's first byte.
  add_fault(span_of(value).begin + 1, std::move(sentence));
}

void RecordDocument::fail_after_key(const OrderedJson& member_value, std::string sentence) {
  // Back from the value over white space and the colon to the key's closing quote.
  std::size_t i = span_of(member_value).begin;
  while (i > 0 && (is_json_space(text_[i - 1]) || text_[i - 1] == ':')) --i;
  add_fault(i, std::move(sentence));
}

Status RecordDocument::status() const {
  if (!fault_) return Ok();
  return Err(fault_->sentence + position_text(fault_->consumed));
}

Result<OrderedJson> parse_record_json(std::string_view text, bool allow_bom) {
  if (allow_bom) text = strip_utf8_bom(text);
  auto parsed = parse_ordered_json(text);
  if (!parsed) return parsed;
  // The finished tree no longer shows a repeat, hence a second pass over text that has already
  // parsed. Unlike RecordDocument, this route names the field without a position.
  DuplicateFinder finder;
  OrderedJson::sax_parse(text.begin(), text.end(), &finder);
  if (!finder.duplicate.empty()) return Err("duplicate field `" + finder.duplicate + "`");
  return parsed;
}

RecordReader::RecordReader(const OrderedJson& value, std::string_view expectation)
    : value_(value), expectation_(expectation) {
  if (!value_.is_object()) fail(invalid_type_error(value_, expectation));
}

// `value` must be a node of `doc`, since faults are placed by its address. An array is accepted
// only with accept_sequence, and its elements are then read by position.
RecordReader::RecordReader(RecordDocument& doc, const OrderedJson& value,
                           std::string_view expectation, bool accept_sequence)
    : value_(value), expectation_(expectation), doc_(&doc) {
  sequence_ = accept_sequence && value_.is_array();
  if (!value_.is_object() && !sequence_) fail_type(value_, expectation);
}

RecordReader::RecordReader(const OrderedJson& value, std::string_view expectation,
                           bool accept_sequence)
    : value_(value), expectation_(expectation) {
  sequence_ = accept_sequence && value_.is_array();
  if (!value_.is_object() && !sequence_) fail(invalid_type_error(value_, expectation));
}

Status RecordReader::status() const {
  // This is the state of the whole document: a duplicate key, trailing text or another reader's
  // fault shows here too.
  if (doc_) return doc_->status();
  if (error_.empty()) return Ok();
  return Err(error_);
}

void RecordReader::fail_after(const OrderedJson& at, std::string sentence) {
  if (doc_) {
    failed_ = true;
    doc_->fail_after(at, std::move(sentence));
    return;
  }
  fail(std::move(sentence));
}

void RecordReader::fail_type(const OrderedJson& at, std::string_view expectation) {
  if (doc_) {
    failed_ = true;
    doc_->fail_type(at, expectation);
    return;
  }
  fail(invalid_type_error(at, expectation));
}

const OrderedJson* RecordReader::find(const char* key, bool required) {
  // With positions every member is looked at: a later one may hold the fault
  // that comes first in the text.
  if (!doc_ && !ok()) return nullptr;
  if (!value_.is_object() && !sequence_) return nullptr;
  if (sequence_) {
    // In a sequence the key is ignored and each call takes the next element, so calls must follow
    // the element order, optional members included.
    const std::size_t index = reads_++;
    if (index < value_.size()) return &value_[index];
    // Not reported yet, because the message also needs the total number of reads, known only in
    // finish().
    if (required && !first_missing_) first_missing_ = index;
    return nullptr;
  }
  auto it = value_.find(key);
  if (it == value_.end()) {
    // Placed at the end of the object, so a fault inside the object comes earlier in the text and
    // wins.
    if (required) fail_after(value_, std::string("missing field `") + key + "`");
    return nullptr;
  }
  return &*it;
}

// Call after the last read, when reads_ is the expected length. Two elements and three required
// reads give "invalid length 2" with "3 elements" expected. Objects are not checked, so members
// nobody asked for raise no error.
void RecordReader::finish() {
  if (!sequence_) return;
  if (first_missing_) {
    fail_after(value_, "invalid length " + std::to_string(*first_missing_) + ", expected " +
                           expectation_ + " with " + std::to_string(reads_) + " elements");
  } else if (value_.size() > reads_) {
    if (doc_) {
      failed_ = true;
      doc_->fail_on(value_[reads_], "trailing characters");
    } else {
      fail("trailing characters");
    }
  }
}

// A fault also yields empty text, so only status() tells it from a value that is really empty.
std::string RecordReader::text(const char* key) {
  const OrderedJson* v = find(key, true);
  if (!v) return {};
  if (!v->is_string()) {
    fail_type(*v, "a string");
    return {};
  }
  return v->get<std::string>();
}

// The fallback covers a missing member. An explicit null is a type fault here, while
// optional_text() takes it as absent.
std::string RecordReader::text_or(const char* key, std::string fallback) {
  const OrderedJson* v = find(key, false);
  if (!v) return fallback;
  if (!v->is_string()) {
    fail_type(*v, "a string");
    return fallback;
  }
  return v->get<std::string>();
}

std::optional<std::string> RecordReader::optional_text(const char* key) {
  const OrderedJson* v = find(key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    fail_type(*v, "a string");
    return std::nullopt;
  }
  return v->get<std::string>();
}

// False can mean a missing member or a wrong type as well as a real false; status() decides.
bool RecordReader::boolean(const char* key) {
  const OrderedJson* v = find(key, true);
  if (!v) return false;
  if (!v->is_boolean()) {
    fail_type(*v, "a boolean");
    return false;
  }
  return v->get<bool>();
}

bool RecordReader::boolean_or(const char* key, bool fallback) {
  const OrderedJson* v = find(key, false);
  if (!v) return fallback;
  if (!v->is_boolean()) {
    fail_type(*v, "a boolean");
    return fallback;
  }
  return v->get<bool>();
}

namespace {

// Nullopt after reporting the first element that is not a string.
template <class Fail>
std::optional<std::vector<std::string>> string_items(const OrderedJson& v, Fail&& fail) {
  if (!v.is_array()) {
    fail(v, "a sequence");
    return std::nullopt;
  }
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) {
      // The element itself is passed on, so the position points at it and not at the list.
      fail(item, "a string");
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

std::vector<std::string> RecordReader::texts(const char* key) {
  const OrderedJson* v = find(key, true);
  if (!v) return {};
  auto items =
      string_items(*v, [this](const OrderedJson& at, std::string_view e) { fail_type(at, e); });
  return items ? std::move(*items) : std::vector<std::string>{};
}

std::vector<std::string> RecordReader::texts_or(const char* key,
                                                std::vector<std::string> fallback) {
  const OrderedJson* v = find(key, false);
  if (!v) return fallback;
  auto items =
      string_items(*v, [this](const OrderedJson& at, std::string_view e) { fail_type(at, e); });
  // The fallback is returned after a reported fault too, so getting it back does not prove that
  // the member was absent.
  return items ? std::move(*items) : std::move(fallback);
}

// Counts as a read: in a sequence it moves on to the next element, even if the caller ignores the
// result.
const OrderedJson* RecordReader::member(const char* key) { return find(key, false); }

const OrderedJson* RecordReader::required_member(const char* key) { return find(key, true); }

// For rules the caller checks on a value it got from member() or required_member(). Without a
// document the sentence is kept without a position.
void RecordReader::fail_after_key(const OrderedJson& member_value, std::string sentence) {
  if (doc_) {
    failed_ = true;
    doc_->fail_after_key(member_value, std::move(sentence));
    return;
  }
  fail(std::move(sentence));
}

}  // namespace lumenhold::foundation
