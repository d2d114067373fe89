/*
 * Decodes a call's payload into typed values, then gives them out by key or writes them straight
 * into the views an adapter takes. take_args walks the row's parameters in order: take_one looks
 * up each key, decode checks the value against the declared type, and the result is stored beside
 * its slot. Integers are checked at their declared width but stored as 64-bit values, so the
 * accessors and the slots' assign functions narrow them without a second check. Bad page input
 * comes back as an error Result, while a row and an adapter that disagree throw std::logic_error.
 */
#include "commands/args.h"

#include <limits>
#include <stdexcept>

namespace lumenhold::commands {
namespace {

using foundation::OrderedJson;

// Types for which a missing key or a null becomes monostate. kJson is not among them: its key must
// be present, though its value may be null. A new optional type has to be listed here, or the
// default makes it required.
bool is_optional(ParamType type) {
  switch (type) {
    case ParamType::kOptText:
    case ParamType::kOptBool:
    case ParamType::kOptU16:
    case ParamType::kOptI32:
    case ParamType::kOptI64:
    case ParamType::kOptU64:
      return true;
    default:
      return false;
  }
}

std::string invalid_value(const OrderedJson& value, std::string_view expected) {
  return "invalid value: " + foundation::json_type_description(value) + ", expected " +
         std::string(expected);
}

// An integer in [min, max]; a fraction, another kind or a value outside the
// range is the reader's mismatch description.
template <class T>
Result<T> read_integer(const OrderedJson& value, std::string_view expected) {
  // Tested first because is_number_integer is also true for unsigned numbers. Read as int64,
  // 18446744073709551615 would turn into -1 and pass as an i32.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    // For u16 the limit is 65535, so 65535 passes and 65536 is refused before the cast could wrap
    // it to 0.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return Err(invalid_value(value, expected));
    }
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0) return Err(invalid_value(value, expected));
    } else {
      // Compared in 64 bits before the cast: for i32, -2147483648 passes and -2147483649 is
      // refused.
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        return Err(invalid_value(value, expected));
      }
    }
    return static_cast<T>(n);
  }
  // A number written as 3.0 is stored as floating point and ends here too, just like 3.5.
  return Err(foundation::invalid_type_error(value, expected));
}

// Chooses the variant alternative by signedness: u16 and u64 are stored as uint64, i32 and i64 as
// int64. The accessors and the bound forms in args.h ask for exactly these alternatives, so the
// two sides must change together.
template <class T>
Result<Args::Value> widen(Result<T> r) {
  if (!r) return std::move(r).take_error();
  if constexpr (std::is_unsigned_v<T>)
    return Args::Value(static_cast<std::uint64_t>(*r));
  else
    return Args::Value(static_cast<std::int64_t>(*r));
}

// Decodes a present, non-null-for-optional value. Error: the cause alone.
Result<Args::Value> decode(const Param& p, const OrderedJson& value) {
  switch (p.type) {
    case ParamType::kText:
    case ParamType::kOptText:
      if (!value.is_string()) return Err(foundation::invalid_type_error(value, "a string"));
      return Args::Value(value.get<std::string>());
    case ParamType::kBool:
    case ParamType::kOptBool:
      if (!value.is_boolean()) return Err(foundation::invalid_type_error(value, "a boolean"));
      return Args::Value(value.get<bool>());
    case ParamType::kOptU16:
      return widen(read_integer<std::uint16_t>(value, "u16"));
    case ParamType::kOptI32:
      return widen(read_integer<std::int32_t>(value, "i32"));
    case ParamType::kOptI64:
      return widen(read_integer<std::int64_t>(value, "i64"));
    case ParamType::kOptU64:
      return widen(read_integer<std::uint64_t>(value, "u64"));
    case ParamType::kTexts: {
      if (!value.is_array()) return Err(foundation::invalid_type_error(value, "a sequence"));
      std::vector<std::string> out;
      out.reserve(value.size());
      // One item of another kind fails the whole list, and the error describes that item, not the
      // array. An empty array gives an empty vector.
      for (const auto& item : value) {
        if (!item.is_string()) return Err(foundation::invalid_type_error(item, "a string"));
        out.push_back(item.get<std::string>());
      }
      return Args::Value(std::move(out));
    }
    case ParamType::kJson:
      return Args::Value(value);
    case ParamType::kRecord: {
      // The record's own reader decides what it accepts; without one, any object.
      if (p.check) {
        // Only the verdict is used here; the JSON itself is stored. For a bound record,
        // assign_record parses it again when fill runs.
        if (Status s = p.check(value); !s) return std::move(s).take_error();
      } else if (!value.is_object()) {
        return Err(foundation::invalid_type_error(value, "struct " + std::string(p.record)));
      }
      return Args::Value(value);
    }
  }
  return Err("unknown parameter type");
}

Result<Args::Value> take_one(std::string_view name, const Param& p, const Payload& payload) {
  // Raw bytes have no keys to look up, so even an optional parameter fails here instead of
  // counting as absent.
  if (std::holds_alternative<RawBytes>(payload)) {
    return Err("command " + std::string(name) + " expected a value for key " + std::string(p.key) +
               " but the IPC call used a bytes payload");
  }
  const auto& object = std::get<OrderedJson>(payload);
  const OrderedJson* value = nullptr;
  // A payload that is an array, a null or a scalar counts as having no keys: optionals are absent
  // and required keys are reported missing.
  if (object.is_object()) {
    if (auto it = object.find(p.key); it != object.end()) value = &*it;
  }
  if (value == nullptr) {
    if (is_optional(p.type)) return Args::Value();
    return Err("command " + std::string(name) + " missing required key " + std::string(p.key));
  }
  // A null for a required type goes on to decode, where text refuses it and json keeps it.
  if (value->is_null() && is_optional(p.type)) return Args::Value();
  return decode(p, *value);
}

[[noreturn]] void misuse(std::string_view key, std::string_view what) {
  throw std::logic_error("argument `" + std::string(key) + "` read as " + std::string(what));
}

// The reference points into the stored variant, so what text, texts and json return is valid only
// while the Args lives and no further value is added.
template <class T>
const T& get_as(const Args::Value& v, std::string_view key, std::string_view what) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  misuse(key, what);
}

template <class T>
std::optional<T> get_opt(const Args::Value& v, std::string_view key, std::string_view what) {
  // Absence is tested before the type, so monostate gives nullopt whatever T is.
  if (std::holds_alternative<std::monostate>(v)) return std::nullopt;
  return get_as<T>(v, key, what);
}

}  // namespace

// Entries keep views of their keys, not copies, so the row's key text must outlive the Args.
const Args::Value& Args::find(std::string_view key) const {
  for (const Entry& e : values_) {
    if (e.key == key) return e.value;
  }
  misuse(key, "an undeclared key");
}

const std::string& Args::text(std::string_view key) const {
  return get_as<std::string>(find(key), key, "text");
}
std::optional<std::string> Args::opt_text(std::string_view key) const {
  return get_opt<std::string>(find(key), key, "text?");
}
bool Args::flag(std::string_view key) const { return get_as<bool>(find(key), key, "bool"); }
std::optional<bool> Args::opt_flag(std::string_view key) const {
  return get_opt<bool>(find(key), key, "bool?");
}
std::optional<std::uint16_t> Args::opt_u16(std::string_view key) const {
  auto v = get_opt<std::uint64_t>(find(key), key, "u16?");
  if (!v) return std::nullopt;
  // Loses nothing for a u16 parameter, since read_integer has already capped the value at 65535.
  return static_cast<std::uint16_t>(*v);
}
std::optional<std::int32_t> Args::opt_i32(std::string_view key) const {
  auto v = get_opt<std::int64_t>(find(key), key, "i32?");
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}
std::optional<std::int64_t> Args::opt_i64(std::string_view key) const {
  return get_opt<std::int64_t>(find(key), key, "i64?");
}
std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
  return get_opt<std::uint64_t>(find(key), key, "u64?");
}
const std::vector<std::string>& Args::texts(std::string_view key) const {
  return get_as<std::vector<std::string>>(find(key), key, "[text]");
}
const foundation::OrderedJson& Args::json(std::string_view key) const {
  return get_as<OrderedJson>(find(key), key, "json");
}

Status Args::fill(std::span<const ViewTarget> targets) const {
  for (const Entry& e : values_) {
    void* view = nullptr;
    for (const ViewTarget& t : targets) {
      // An unbound slot matches no target, so it leaves view null and ends in the throw below.
      if (e.slot.bound() && t.view_tag == e.slot.view) view = t.view;
    }
    if (view == nullptr) {
      throw std::logic_error("argument `" + std::string(e.key) + "` fills no view of the adapter");
    }
    // Stops at the first reader that fails. Members assigned before it keep their new values, so
    // the views are only partly filled after an error.
    if (Status s = e.slot.assign(view, e.value); !s) return s;
  }
  return Ok();
}

Result<Args> take_args(std::string_view name, const std::vector<Param>& params,
                       const Payload& payload) {
  // Must come before the loop: take_one would report an unparsed body as a bytes payload, and a
  // row without parameters would accept it.
  if (const auto* bytes = std::get_if<RawBytes>(&payload); bytes && !bytes->parse_error.empty())
    return Err("invalid args for command `" + std::string(name) +
               "`: the body is not JSON: " + bytes->parse_error);
  Args args;
  for (const Param& p : params) {
    auto value = take_one(name, p, payload);
    if (!value) {
      // For a command `c` called without its text key `id`, this gives: invalid args `id` for
      // command `c`: command c missing required key id.
      return Err("invalid args `" + std::string(p.key) + "` for command `" + std::string(name) +
                 "`: " + value.error());
    }
    args.add(p.key, std::move(*value), p.slot);
  }
  return args;
}

}  // namespace lumenhold::commands
