// Strict reading of our own JSON records.
//
// The stores read their files strictly: a member of the wrong type, a missing
// required member or a member repeated in one object fails the whole
// document, with the reader's error text ("missing field `id`", "invalid
// type: null, expected a string", "duplicate field `name`"). Members a record
// does not name are skipped.
#pragma once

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

// Reads the members of one JSON object. The first error sticks: later reads
// return defaults, and status() reports that first error.
class RecordReader {
 public:
  // `expectation` is how the record is named in errors, e.g. "struct Profile".
  RecordReader(const OrderedJson& value, std::string_view expectation);

  std::string text(const char* key);
  std::string text_or(const char* key, std::string fallback);
  // Missing or null: nullopt.
  std::optional<std::string> optional_text(const char* key);
  bool boolean(const char* key);
  bool boolean_or(const char* key, bool fallback);
  // The member itself (an array, an object, a number); nullptr when missing.
  const OrderedJson* member(const char* key);

  bool ok() const { return error_.empty(); }
  Status status() const;

  void fail(std::string error) {
    if (error_.empty()) error_ = std::move(error);
  }

 private:
  const OrderedJson* find(const char* key, bool required);

  const OrderedJson& value_;
  std::string error_;
};

}  // namespace lumenhold::foundation
