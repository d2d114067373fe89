// Strict reading of our own JSON records.
//
// The stores read their files strictly: a member of the wrong type, a missing
// required member or a member repeated in one object fails the whole
// document, with the reader's error text ("missing field `id`", "invalid
// type: null, expected a string", "duplicate field `name`"). Members a record
// does not name are skipped.
//
// Stores whose errors say where reading stopped parse with RecordDocument and
// hand it to their readers: every sentence then ends in " at line L column C",
// and of several faults the one nearest the start of the text is reported, as
// a reader that stops at the first fault would.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::foundation {

// Parses like parse_ordered_json, and also fails on a member that occurs
// twice in one object. A leading UTF-8 byte-order mark is skipped when
// `allow_bom` is set.
Result<OrderedJson> parse_record_json(std::string_view text, bool allow_bom = false);

// A parsed document that knows where each of its values lies in the text.
// Positions are recorded while parsing; a member repeated in one object and
// text after the document are remembered as faults at their place, and the
// mapping adds its own faults through the fail_* calls.
class RecordDocument {
 public:
  // Errors: the syntax texts of parse_ordered_json (no positions of ours);
  // "recursion limit exceeded at line L column C" past 128 levels. A leading
  // UTF-8 byte-order mark is skipped when `allow_bom` is set.
  static Result<RecordDocument> parse(std::string_view text, bool allow_bom = false);

  const OrderedJson& root() const { return *root_; }

  // Reading stopped right after the value (a missing member at the closing
  // brace, an unknown variant after its text).
  void fail_after(const OrderedJson& value, std::string sentence);
  // "invalid type: ..., expected {expectation}": after a scalar, before a map
  // or sequence (those are not entered).
  void fail_type(const OrderedJson& value, std::string_view expectation);
  // Reading stopped on the first byte of the value (an element too many).
  void fail_on(const OrderedJson& value, std::string sentence);
  // Reading stopped after the key of the member whose value this is (an
  // unknown variant given as a one-member map).
  void fail_after_key(const OrderedJson& member_value, std::string sentence);

  bool ok() const { return !fault_; }
  // The fault nearest the start of the text, with " at line L column C".
  Status status() const;

 private:
  struct Span {
    std::size_t begin = 0;  // offset of the first byte
    std::size_t end = 0;    // offset just after the last byte
  };
  struct Fault {
    std::size_t consumed;  // bytes read when reading stopped
    std::string sentence;
  };
  friend class RecordDocumentBuilder;

  Span span_of(const OrderedJson& value) const;
  std::string position_text(std::size_t consumed) const;
  void add_fault(std::size_t consumed, std::string sentence);

  std::unique_ptr<OrderedJson> root_;  // heap-held: node addresses stay valid across moves
  std::vector<std::pair<const OrderedJson*, Span>> spans_;  // sorted by node address
  std::vector<std::size_t> line_starts_;
  std::string text_;
  std::optional<Fault> fault_;
};

// Reads the members of one JSON object. The first error sticks: later reads
// return defaults, and status() reports that first error.
class RecordReader {
 public:
  // `expectation` is how the record is named in errors, e.g. "struct Profile".
  RecordReader(const OrderedJson& value, std::string_view expectation);
  // Faults go to `doc` (with positions), and reading goes on after one so an
  // earlier fault can still be found. With `accept_sequence`, the record may
  // also be a JSON array of its values in the order the reads are made; call
  // finish() after the last read.
  RecordReader(RecordDocument& doc, const OrderedJson& value, std::string_view expectation,
               bool accept_sequence = false);
  // The same sequence form without positions (values that arrive as JSON
  // rather than as text, such as command arguments).
  RecordReader(const OrderedJson& value, std::string_view expectation, bool accept_sequence);

  std::string text(const char* key);
  std::string text_or(const char* key, std::string fallback);
  // Missing or null: nullopt.
  std::optional<std::string> optional_text(const char* key);
  bool boolean(const char* key);
  bool boolean_or(const char* key, bool fallback);
  // An array of strings.
  std::vector<std::string> texts(const char* key);
  std::vector<std::string> texts_or(const char* key, std::vector<std::string> fallback);
  // The member itself (an array, an object, a number); nullptr when missing.
  const OrderedJson* member(const char* key);
  // The same, with "missing field" when absent.
  const OrderedJson* required_member(const char* key);

  // Sequence form: "invalid length N, expected {expectation} with M elements"
  // for too few values, "trailing characters" for too many. Nothing for an
  // object.
  void finish();

  bool ok() const { return !failed_; }
  Status status() const;

  void fail(std::string error) {
    failed_ = true;
    if (error_.empty()) error_ = std::move(error);
  }
  // A fault of the value `at` found by the caller (positioned where reading
  // of `at` stopped).
  void fail_after(const OrderedJson& at, std::string sentence);
  void fail_type(const OrderedJson& at, std::string_view expectation);
  // fail_after_key with positions, else as fail_after.
  void fail_after_key(const OrderedJson& member_value, std::string sentence);

 private:
  const OrderedJson* find(const char* key, bool required);

  const OrderedJson& value_;
  std::string expectation_;
  RecordDocument* doc_ = nullptr;
  bool sequence_ = false;
  std::size_t reads_ = 0;  // sequence form: fields asked for so far
  std::optional<std::size_t>
      first_missing_;  // sequence form: index of the first absent required value
  bool failed_ = false;
  std::string error_;
};

}  // namespace lumenhold::foundation
