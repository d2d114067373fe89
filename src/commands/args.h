// Command parameters: what the table declares, and the values a body reads.
//
// Each page value is taken from the call's argument object under its key and
// decoded by its type; the first one that fails stops the call with
// "invalid args `{key}` for command `{name}`: {cause}". A body reads only the
// keys its table row declares, with the accessor of the declared type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "commands/command_call.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::commands {

enum class ParamType {
  kText,     // text
  kOptText,  // text?
  kBool,     // bool
  kOptBool,  // bool?
  kOptU16,   // u16?
  kOptI32,   // i32?
  kOptI64,   // i64?
  kOptU64,   // u64?
  kTexts,    // [text]
  kJson,     // json: any value, null passed on
  kRecord,   // an object read by the record's own rules
};

// Reads a record argument; the error is the cause of the argument error.
using RecordCheck = Status (*)(const foundation::OrderedJson& value);
// (Without a check, a record argument must be an object.)

struct Param {
  std::string_view key;
  ParamType type;
  std::string_view record = {};  // the record's name, for kRecord
  RecordCheck check = nullptr;   // for kRecord
};

// Declarations for the command table.
namespace param {
constexpr Param text(std::string_view key) { return {key, ParamType::kText}; }
constexpr Param opt_text(std::string_view key) { return {key, ParamType::kOptText}; }
constexpr Param flag(std::string_view key) { return {key, ParamType::kBool}; }
constexpr Param opt_flag(std::string_view key) { return {key, ParamType::kOptBool}; }
constexpr Param opt_u16(std::string_view key) { return {key, ParamType::kOptU16}; }
constexpr Param opt_i32(std::string_view key) { return {key, ParamType::kOptI32}; }
constexpr Param opt_i64(std::string_view key) { return {key, ParamType::kOptI64}; }
constexpr Param opt_u64(std::string_view key) { return {key, ParamType::kOptU64}; }
constexpr Param texts(std::string_view key) { return {key, ParamType::kTexts}; }
constexpr Param json(std::string_view key) { return {key, ParamType::kJson}; }
constexpr Param record(std::string_view key, std::string_view name, RecordCheck check = nullptr) {
  return {key, ParamType::kRecord, name, check};
}
}  // namespace param

// The decoded page values of one call.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t,
                             std::vector<std::string>, foundation::OrderedJson>;

  void add(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }

  // Reading a key the row does not declare, or with another type's accessor,
  // is a programming error: it throws std::logic_error, which the dispatcher
  // turns into the call's error.
  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::optional<std::uint16_t> opt_u16(std::string_view key) const;
  std::optional<std::int32_t> opt_i32(std::string_view key) const;
  std::optional<std::int64_t> opt_i64(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  // json and record parameters.
  const foundation::OrderedJson& json(std::string_view key) const;

 private:
  const Value& find(std::string_view key) const;
  std::vector<std::pair<std::string_view, Value>> values_;
};

// Takes `params` in order from `payload` for the command `name`. Error: the
// full argument error text of the first parameter that fails.
Result<Args> take_args(std::string_view name, const std::vector<Param>& params,
                       const Payload& payload);

}  // namespace lumenhold::commands
