// A record's JSON layout as data: one table of fields per record type.
//
// The table gives, in written order, each member's JSON name, the record
// member it maps to, whether it is required or takes a default, and whether
// it is a key that is encrypted on the way to disk. From it come the writer
// (members in table order), the strict reader (the errors of
// foundation/record.h: missing, wrongly typed and repeated members refuse the
// whole document; unknown members are skipped) and the walk over the keys.
// A member may itself be a record, or a list of records, mapped by a table of
// its own. A document mapping with `positions` reads through RecordDocument,
// so its errors end in " at line L column C".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "foundation/record.h"
#include "platform/result.h"

namespace lumenhold::foundation {

// One member of a record R: a text, a flag, a whole number, a list of texts,
// or a member read and written by functions of its own (a kind of the
// record's own, a nested record, a list of records).
template <class R>
struct Field {
  std::string json_name;
  std::string R::*text = nullptr;   // set for a text member
  bool R::*flag = nullptr;          // set for a flag member
  std::uint64_t R::*u64 = nullptr;  // set for a whole number from 0 to 2^64-1
  std::uint16_t R::*u16 = nullptr;  // set for a whole number from 0 to 65535
  bool required = false;
  const char* text_default = "";
  bool flag_default = false;
  bool secret = false;  // an API key: encrypted in the file, plain in memory
  std::vector<std::string> R::*texts = nullptr;  // set for a list of texts
  // Set for a member of its own kind; `read` reports its own faults on the
  // reader, `expectation` names the kind in a wrong-type error.
  std::function<void(RecordReader&, R&)> read;
  std::function<OrderedJson(const R&)> write;
  const char* expectation = nullptr;
};

template <class R>
struct RecordMapping {
  const char* expectation = "";  // how errors name the record: "struct Profile"
  std::vector<Field<R>> fields;
  // Also read a record written as an array of its values in table order.
  bool array_form = false;
};

namespace internal {
template <class R>
Field<R> text_field(const char* name, std::string R::*member, bool required, const char* fallback,
                    bool secret) {
  Field<R> f;
  f.json_name = name;
  f.text = member;
  f.required = required;
  f.text_default = fallback;
  f.secret = secret;
  return f;
}
template <class R>
Field<R> flag_field(const char* name, bool R::*member, bool required, bool fallback) {
  Field<R> f;
  f.json_name = name;
  f.flag = member;
  f.required = required;
  f.flag_default = fallback;
  return f;
}

// A whole number within [0, max]; null, a sign or a fraction fail with
// `expectation` ("u16") named.
std::uint64_t unsigned_member(RecordReader& r, const OrderedJson* v, std::uint64_t max,
                              std::uint64_t fallback, std::string_view expectation);
}  // namespace internal

template <class R>
Field<R> required_text(const char* name, std::string R::*member) {
  return internal::text_field(name, member, true, "", false);
}
template <class R>
Field<R> text_or(const char* name, std::string R::*member, const char* fallback) {
  return internal::text_field(name, member, false, fallback, false);
}
template <class R>
Field<R> required_secret(const char* name, std::string R::*member) {
  return internal::text_field(name, member, true, "", true);
}
template <class R>
Field<R> secret_or(const char* name, std::string R::*member, const char* fallback) {
  return internal::text_field(name, member, false, fallback, true);
}
template <class R>
Field<R> required_flag(const char* name, bool R::*member) {
  return internal::flag_field(name, member, true, false);
}
template <class R>
Field<R> flag_or(const char* name, bool R::*member, bool fallback) {
  return internal::flag_field(name, member, false, fallback);
}
template <class R>
Field<R> required_u64(const char* name, std::uint64_t R::*member) {
  Field<R> f;
  f.json_name = name;
  f.u64 = member;
  f.required = true;
  return f;
}
template <class R>
Field<R> required_u16(const char* name, std::uint16_t R::*member) {
  Field<R> f;
  f.json_name = name;
  f.u16 = member;
  f.required = true;
  return f;
}

// A list of texts, empty when absent.
template <class R>
Field<R> texts_or_empty(const char* name, std::vector<std::string> R::*member) {
  Field<R> f;
  f.json_name = name;
  f.texts = member;
  return f;
}
// A required member read and written by the record's own functions.
template <class R>
Field<R> required_own_kind(const char* name, void (*read)(RecordReader&, R&),
                           OrderedJson (*write)(const R&), const char* expectation) {
  Field<R> f;
  f.json_name = name;
  f.required = true;
  f.read = read;
  f.write = write;
  f.expectation = expectation;
  return f;
}

// What a wrong-typed value of the member is refused as expecting.
template <class R>
std::string expected_kind(const Field<R>& f) {
  if (f.read) return f.expectation;
  if (f.texts) return "a sequence";
  if (f.u64) return "u64";
  if (f.u16) return "u16";
  return f.text ? "a string" : "a boolean";
}

namespace internal {

// The array form as the equivalent object; error text when the length is off.
Result<OrderedJson> object_from_array(const OrderedJson& values,
                                      const std::vector<const char*>& names,
                                      std::string_view expectation);

}  // namespace internal

template <class R>
void write_fields(const std::vector<Field<R>>& fields, const R& record, OrderedJson& out) {
  for (const auto& f : fields) {
    if (f.write)
      out[f.json_name] = f.write(record);
    else if (f.texts)
      out[f.json_name] = record.*(f.texts);
    else if (f.text)
      out[f.json_name] = record.*(f.text);
    else if (f.u64)
      out[f.json_name] = record.*(f.u64);
    else if (f.u16)
      out[f.json_name] = record.*(f.u16);
    else
      out[f.json_name] = record.*(f.flag);
  }
}

template <class R>
void read_fields(const std::vector<Field<R>>& fields, RecordReader& r, R& record) {
  for (const auto& f : fields) {
    const char* name = f.json_name.c_str();
    if (f.read)
      f.read(r, record);
    else if (f.texts)
      record.*(f.texts) = f.required ? r.texts(name) : r.texts_or(name, {});
    else if (f.text)
      record.*(f.text) = f.required ? r.text(name) : r.text_or(name, f.text_default);
    else if (f.u64)
      record.*(f.u64) = internal::unsigned_member(r, r.required_member(name), UINT64_MAX, 0, "u64");
    else if (f.u16)
      record.*(f.u16) = static_cast<std::uint16_t>(
          internal::unsigned_member(r, r.required_member(name), 65535, 0, "u16"));
    else
      record.*(f.flag) = f.required ? r.boolean(name) : r.boolean_or(name, f.flag_default);
  }
}

// Every member in table order.
template <class R>
OrderedJson record_to_json(const RecordMapping<R>& m, const R& record) {
  OrderedJson j = OrderedJson::object();
  write_fields(m.fields, record, j);
  return j;
}

// A record read alone: the array form is turned into an object first, and
// its length must then be the table's.
template <class R>
Result<R> record_from_json(const RecordMapping<R>& m, const OrderedJson& in) {
  OrderedJson as_object;
  const OrderedJson* j = &in;
  if (m.array_form && in.is_array()) {
    std::vector<const char*> names;
    for (const auto& f : m.fields) names.push_back(f.json_name.c_str());
    auto converted = internal::object_from_array(in, names, m.expectation);
    if (!converted) return std::move(converted).take_error();
    as_object = std::move(converted).value();
    j = &as_object;
  }
  RecordReader r(*j, m.expectation);
  R record;
  read_fields(m.fields, r, record);
  if (auto s = r.status(); !s) return std::move(s).take_error();
  return record;
}

// A record as a member of another (and a document's top record read the
// same way): the array form is read by RecordReader's sequence form, which
// refuses too few values as "invalid length" and too many as "trailing
// characters".
template <class R>
Result<R> nested_record_from_json(const RecordMapping<R>& m, const OrderedJson& in) {
  RecordReader r(in, m.expectation, m.array_form);
  R record;
  read_fields(m.fields, r, record);
  r.finish();
  if (!r.ok()) return r.status().take_error();
  return record;
}

namespace internal {

// The list under `name` (empty when absent), each element by `m`; the first
// fault sticks.
template <class S>
std::vector<S> read_list(RecordReader& r, const char* name, const RecordMapping<S>& m) {
  std::vector<S> out;
  const OrderedJson* v = r.member(name);
  if (!v) return out;
  if (!v->is_array()) {
    r.fail_type(*v, "a sequence");
    return out;
  }
  for (const OrderedJson& item : *v) {
    auto one = nested_record_from_json(m, item);
    if (!one) {
      r.fail(one.error());
      return out;
    }
    out.push_back(std::move(one).value());
  }
  return out;
}

template <class S>
S read_nested(RecordReader& r, const OrderedJson* v, const RecordMapping<S>& m, S fallback) {
  if (!v) return fallback;
  auto one = nested_record_from_json(m, *v);
  if (!one) {
    r.fail(one.error());
    return fallback;
  }
  return std::move(one).value();
}

template <class R, class S>
Field<R> nested_field(const char* name, S R::*member, RecordMapping<S> sub, bool required,
                      S fallback) {
  auto m = std::make_shared<const RecordMapping<S>>(std::move(sub));
  Field<R> f;
  f.json_name = name;
  f.required = required;
  f.expectation = "a map";
  f.read = [member, m, required, fallback = std::move(fallback), key = f.json_name](RecordReader& r,
                                                                                    R& record) {
    const OrderedJson* v = required ? r.required_member(key.c_str()) : r.member(key.c_str());
    record.*member = read_nested(r, v, *m, fallback);
  };
  f.write = [member, m](const R& record) { return record_to_json(*m, record.*member); };
  return f;
}

}  // namespace internal

// A list of records, each by its own table; empty when absent.
template <class R, class S>
Field<R> list_of(const char* name, std::vector<S> R::*member, RecordMapping<S> items) {
  auto m = std::make_shared<const RecordMapping<S>>(std::move(items));
  Field<R> f;
  f.json_name = name;
  f.expectation = "a sequence";
  f.read = [member, m, key = f.json_name](RecordReader& r, R& record) {
    record.*member = internal::read_list(r, key.c_str(), *m);
  };
  f.write = [member, m](const R& record) {
    OrderedJson list = OrderedJson::array();
    for (const S& item : record.*member) list.push_back(record_to_json(*m, item));
    return list;
  };
  return f;
}

// A record by its own table; `fallback` when absent.
template <class R, class S>
Field<R> record_or(const char* name, S R::*member, RecordMapping<S> sub, S fallback) {
  return internal::nested_field(name, member, std::move(sub), false, std::move(fallback));
}
template <class R, class S>
Field<R> required_record(const char* name, S R::*member, RecordMapping<S> sub) {
  return internal::nested_field(name, member, std::move(sub), true, S{});
}

// Calls `f(text&)` on every secret member of the record.
template <class R, class F>
void for_each_secret(const RecordMapping<R>& m, R& record, F&& f) {
  for (const auto& field : m.fields)
    if (field.secret && field.text) f(record.*(field.text));
}

// A whole store document D: the list of records under "profiles", then the
// document's own members.
template <class D, class R>
struct DocumentMapping {
  const char* expectation = "";  // "struct ProfilesData"
  std::vector<R> D::*list = nullptr;
  RecordMapping<R> record;
  std::vector<Field<D>> extras;  // written after "profiles"
  // Errors say where reading stopped, and of several faults the one nearest
  // the start is reported; the document, like its records, may then also be
  // an array of its members.
  bool positions = false;
};

template <class D, class R>
OrderedJson document_to_json(const DocumentMapping<D, R>& m, const D& doc) {
  OrderedJson list = OrderedJson::array();
  for (const auto& item : doc.*(m.list)) list.push_back(record_to_json(m.record, item));
  OrderedJson j;
  j["profiles"] = std::move(list);
  write_fields(m.extras, doc, j);
  return j;
}

namespace internal {

template <class D, class R>
Result<D> document_with_positions(const DocumentMapping<D, R>& m, std::string_view text,
                                  bool allow_bom) {
  auto doc = RecordDocument::parse(text, allow_bom);
  if (!doc) return std::move(doc).take_error();
  D out;
  RecordReader top(*doc, doc->root(), m.expectation, /*accept_sequence=*/true);
  if (const OrderedJson* list = top.required_member("profiles")) {
    if (!list->is_array()) {
      top.fail_type(*list, "a sequence");
    } else {
      auto& items = out.*(m.list);
      items.reserve(list->size());
      for (const auto& item : *list) {
        RecordReader r(*doc, item, m.record.expectation, m.record.array_form);
        R record;
        read_fields(m.record.fields, r, record);
        r.finish();
        items.push_back(std::move(record));
      }
    }
  }
  read_fields(m.extras, top, out);
  top.finish();
  if (auto s = doc->status(); !s) return std::move(s).take_error();
  return out;
}

}  // namespace internal

// The strict reader of the file's text; a leading UTF-8 BOM is skipped unless
// `allow_bom` is off.
template <class D, class R>
Result<D> document_from_text(const DocumentMapping<D, R>& m, std::string_view text,
                             bool allow_bom = true) {
  if (m.positions) return internal::document_with_positions(m, text, allow_bom);
  auto doc = parse_record_json(text, allow_bom);
  if (!doc) return std::move(doc).take_error();
  RecordReader r(*doc, m.expectation);
  const OrderedJson* list = r.ok() ? r.member("profiles") : nullptr;
  D out;
  read_fields(m.extras, r, out);
  if (r.ok() && list == nullptr) r.fail("missing field `profiles`");
  if (!r.ok()) return std::move(r.status()).take_error();
  if (!list->is_array()) return Err(invalid_type_error(*list, "a sequence"));
  auto& items = out.*(m.list);
  items.reserve(list->size());
  for (const auto& item : *list) {
    auto parsed = record_from_json(m.record, item);
    if (!parsed) return std::move(parsed).take_error();
    items.push_back(std::move(parsed).value());
  }
  return out;
}

}  // namespace lumenhold::foundation
