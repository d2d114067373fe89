// Command parameters: what the table declares, and the values a body reads.
//
// Each page value is taken from the call's argument object under its key and
// decoded by its type; the first one that fails stops the call with
// "invalid args `{key}` for command `{name}`: {cause}".
//
// A built command's row binds each parameter to a member of an argument view,
// a plain struct its adapter takes: `text<&IdArgs::id>("id")`. The key is
// written only in the row; the adapter reads `args.id`. The command table
// test checks that a row fills every member of every view its adapter takes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "commands/command_call.h"
#include "commands/internal/view_fields.h"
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

// One decoded page value; absent optionals are monostate.
using ArgValue = std::variant<std::monostate, std::string, bool, std::int64_t, std::uint64_t,
                              std::vector<std::string>, foundation::OrderedJson>;

// Reads a record argument; the error is the cause of the argument error.
using RecordCheck = Status (*)(const foundation::OrderedJson& value);
// (Without a check, a record argument must be an object.)

// Where a bound parameter's value goes: a member of one argument view.
struct ParamSlot {
  const void* view = nullptr;         // the view type's tag
  std::size_t (*offset)() = nullptr;  // the member's offset in the view
  Status (*assign)(void* view, const ArgValue& value) = nullptr;

  bool bound() const { return view != nullptr; }
};

struct Param {
  std::string_view key;
  ParamType type;
  std::string_view record = {};  // the record's name, for kRecord
  RecordCheck check = nullptr;   // for kRecord
  ParamSlot slot = {};           // empty in rows whose command is not built
};

namespace internal {

template <class M>
struct MemberOf;
template <class V, class T>
struct MemberOf<T V::*> {
  using View = V;
  using Type = T;
};

template <auto Member>
using ViewOf = typename MemberOf<decltype(Member)>::View;
template <auto Member>
using TypeOf = typename MemberOf<decltype(Member)>::Type;

template <class T>
struct Optional : std::false_type {};
template <class T>
struct Optional<std::optional<T>> : std::true_type {};

// Decoded values are kept wide; the decoder has already checked the range.
template <class Target, class Stored>
Target narrow(const Stored& v) {
  return static_cast<Target>(v);
}

template <auto Member, class Stored>
Status assign_value(void* view, const ArgValue& value) {
  using T = TypeOf<Member>;
  T& member = static_cast<ViewOf<Member>*>(view)->*Member;
  if constexpr (Optional<T>::value) {
    if (std::holds_alternative<std::monostate>(value)) {
      member.reset();
    } else {
      member = narrow<typename T::value_type>(std::get<Stored>(value));
    }
  } else {
    member = std::get<Stored>(value);
  }
  return Ok();
}

template <auto Member>
constexpr Param bound(std::string_view key, ParamType type,
                      Status (*assign)(void* view, const ArgValue& value)) {
  using V = ViewOf<Member>;
  return {key, type, {}, nullptr, ParamSlot{&kViewTag<V>, &offset_of<Member, V>, assign}};
}

template <auto Member, class Stored>
constexpr Param bound(std::string_view key, ParamType type) {
  return bound<Member>(key, type, &assign_value<Member, Stored>);
}

template <auto Parse>
Status check_record(const foundation::OrderedJson& value) {
  auto r = Parse(value);
  if (!r) return std::move(r).take_error();
  return Ok();
}

template <auto Member, auto Parse>
Status assign_record(void* view, const ArgValue& value) {
  auto r = Parse(std::get<foundation::OrderedJson>(value));
  if (!r) return std::move(r).take_error();
  static_cast<ViewOf<Member>*>(view)->*Member = std::move(r).value();
  return Ok();
}

}  // namespace internal

// Declarations for the command table. The unbound forms serve rows whose
// command is not built yet; the bound forms name the view member they fill,
// whose type must match the parameter's.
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

template <auto M>
requires std::is_same_v<internal::TypeOf<M>, std::string>
constexpr Param text(std::string_view key) {
  return internal::bound<M, std::string>(key, ParamType::kText);
}
template <auto M>
requires std::is_same_v<internal::TypeOf<M>, std::optional<std::string>>
constexpr Param opt_text(std::string_view key) {
  return internal::bound<M, std::string>(key, ParamType::kOptText);
}
template <auto M>
requires std::is_same_v < internal::TypeOf<M>,
bool > constexpr Param flag(std::string_view key) {
  return internal::bound<M, bool>(key, ParamType::kBool);
}
template <auto M>
requires std::is_same_v<internal::TypeOf<M>, std::optional<bool>>
constexpr Param opt_flag(std::string_view key) {
  return internal::bound<M, bool>(key, ParamType::kOptBool);
}
template <auto M>
requires std::is_same_v<internal::TypeOf<M>, std::optional<std::uint16_t>>
constexpr Param opt_u16(std::string_view key) {
  return internal::bound<M, std::uint64_t>(key, ParamType::kOptU16);
}
template <auto M>
requires std::is_same_v<internal::TypeOf<M>, std::optional<std::int32_t>>
constexpr Param opt_i32(std::string_view key) {
  return internal::bound<M, std::int64_t>(key, ParamType::kOptI32);
}
template <auto M>
requires std::is_same_v<internal::TypeOf<M>, std::optional<std::int64_t>>
constexpr Param opt_i64(std::string_view key) {
  return internal::bound<M, std::int64_t>(key, ParamType::kOptI64);
}
template <auto M>
requires std::is_same_v<internal::TypeOf<M>, std::optional<std::uint64_t>>
constexpr Param opt_u64(std::string_view key) {
  return internal::bound<M, std::uint64_t>(key, ParamType::kOptU64);
}
template <auto M>
requires std::is_same_v<internal::TypeOf<M>, std::vector<std::string>>
constexpr Param texts(std::string_view key) {
  return internal::bound<M, std::vector<std::string>>(key, ParamType::kTexts);
}
template <auto M>
requires std::is_same_v<internal::TypeOf<M>, foundation::OrderedJson>
constexpr Param json(std::string_view key) {
  return internal::bound<M, foundation::OrderedJson>(key, ParamType::kJson);
}
// A record read by `Parse` (Result<R>(const OrderedJson&)) into a member of
// type R; the reader's error is the argument error's cause.
template <auto M, auto Parse>
requires std::is_same_v<decltype(Parse(std::declval<const foundation::OrderedJson&>())),
                        Result<internal::TypeOf<M>>>
constexpr Param record(std::string_view key, std::string_view name) {
  Param p = internal::bound<M>(key, ParamType::kRecord, &internal::assign_record<M, Parse>);
  p.record = name;
  p.check = &internal::check_record<Parse>;
  return p;
}
}  // namespace param

// Views many commands share.
struct IdArgs {
  std::string id;
};
struct NameArgs {
  std::string name;
};
struct IdsArgs {
  std::vector<std::string> ids;
};

// Where an adapter's views are filled: a view's tag and the view itself.
struct ViewTarget {
  const void* view_tag;
  void* view;
};

// The decoded page values of one call.
class Args {
 public:
  using Value = ArgValue;

  void add(std::string_view key, Value value, ParamSlot slot = {}) {
    values_.push_back({key, std::move(value), slot});
  }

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

  // Puts every value into the member its parameter is bound to. A parameter
  // bound to no view among `targets` is a programming error (std::logic_error).
  // Error: a record reader's text.
  Status fill(std::span<const ViewTarget> targets) const;

 private:
  struct Entry {
    std::string_view key;
    Value value;
    ParamSlot slot;
  };
  const Value& find(std::string_view key) const;
  std::vector<Entry> values_;
};

// Takes `params` in order from `payload` for the command `name`. Error: the
// full argument error text of the first parameter that fails, or, for a body
// that did not parse, "invalid args for command `{name}`: the body is not
// JSON: {parse error}" whatever the parameters.
Result<Args> take_args(std::string_view name, const std::vector<Param>& params,
                       const Payload& payload);

}  // namespace lumenhold::commands
