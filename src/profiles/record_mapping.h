// A store's JSON layout as data: one table of fields per record type.
//
// The table gives, in written order, each member's JSON name, the record
// member it maps to, whether it is required or takes a default, and whether
// it is a key that is encrypted on the way to disk. From it come the writer
// (members in table order), the strict reader (the errors of
// foundation/record.h: missing, wrongly typed and repeated members refuse the
// whole document; unknown members are skipped) and the walk over the keys.
// A document mapping with `positions` reads through foundation's
// RecordDocument, so its errors end in " at line L column C".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "foundation/record.h"
#include "platform/result.h"

namespace lumenhold::profiles {

// One member of a record R: a text, a flag, a list of texts, or a member of
// the record's own kind (an enum) with its own reader and writer.
template <class R>
struct Field {
  const char* json_name = "";
  std::string R::*text = nullptr;  // set for a text member
  bool R::*flag = nullptr;         // set for a flag member
  bool required = false;
  const char* text_default = "";
  bool flag_default = false;
  bool secret = false;  // an API key: encrypted in the file, plain in memory
  std::vector<std::string> R::*texts = nullptr;  // set for a list of texts
  // Set for a member of its own kind; `read` reports its own faults on the
  // reader, `expectation` names the kind in a wrong-type error.
  void (*read)(foundation::RecordReader&, R&) = nullptr;
  foundation::OrderedJson (*write)(const R&) = nullptr;
  const char* expectation = nullptr;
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
Field<R> required_own_kind(const char* name, void (*read)(foundation::RecordReader&, R&),
                           foundation::OrderedJson (*write)(const R&), const char* expectation) {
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
  return f.text ? "a string" : "a boolean";
}

template <class R>
struct RecordMapping {
  const char* expectation = "";  // how errors name the record: "struct Profile"
  std::vector<Field<R>> fields;
  // Also read a record written as an array of its values in table order.
  bool array_form = false;
};

namespace internal {

// The array form as the equivalent object; error text when the length is off.
Result<foundation::OrderedJson> object_from_array(const foundation::OrderedJson& values,
                                                  const std::vector<const char*>& names,
                                                  std::string_view expectation);

}  // namespace internal

template <class R>
void write_fields(const std::vector<Field<R>>& fields, const R& record,
                  foundation::OrderedJson& out) {
  for (const auto& f : fields) {
    if (f.write)
      out[f.json_name] = f.write(record);
    else if (f.texts)
      out[f.json_name] = record.*(f.texts);
    else if (f.text)
      out[f.json_name] = record.*(f.text);
    else
      out[f.json_name] = record.*(f.flag);
  }
}

template <class R>
void read_fields(const std::vector<Field<R>>& fields, foundation::RecordReader& r, R& record) {
  for (const auto& f : fields) {
    if (f.read)
      f.read(r, record);
    else if (f.texts)
      record.*(f.texts) = f.required ? r.texts(f.json_name) : r.texts_or(f.json_name, {});
    else if (f.text)
      record.*(f.text) = f.required ? r.text(f.json_name) : r.text_or(f.json_name, f.text_default);
    else
      record.*(f.flag) =
          f.required ? r.boolean(f.json_name) : r.boolean_or(f.json_name, f.flag_default);
  }
}

// Every member in table order.
template <class R>
foundation::OrderedJson record_to_json(const RecordMapping<R>& m, const R& record) {
  foundation::OrderedJson j = foundation::OrderedJson::object();
  write_fields(m.fields, record, j);
  return j;
}

template <class R>
Result<R> record_from_json(const RecordMapping<R>& m, const foundation::OrderedJson& in) {
  foundation::OrderedJson as_object;
  const foundation::OrderedJson* j = &in;
  if (m.array_form && in.is_array()) {
    std::vector<const char*> names;
    for (const auto& f : m.fields) names.push_back(f.json_name);
    auto converted = internal::object_from_array(in, names, m.expectation);
    if (!converted) return std::move(converted).take_error();
    as_object = std::move(converted).value();
    j = &as_object;
  }
  foundation::RecordReader r(*j, m.expectation);
  R record;
  read_fields(m.fields, r, record);
  if (auto s = r.status(); !s) return std::move(s).take_error();
  return record;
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
foundation::OrderedJson document_to_json(const DocumentMapping<D, R>& m, const D& doc) {
  foundation::OrderedJson list = foundation::OrderedJson::array();
  for (const auto& item : doc.*(m.list)) list.push_back(record_to_json(m.record, item));
  foundation::OrderedJson j;
  j["profiles"] = std::move(list);
  write_fields(m.extras, doc, j);
  return j;
}

namespace internal {

template <class D, class R>
Result<D> document_with_positions(const DocumentMapping<D, R>& m, std::string_view text,
                                  bool allow_bom) {
  auto doc = foundation::RecordDocument::parse(text, allow_bom);
  if (!doc) return std::move(doc).take_error();
  D out;
  foundation::RecordReader top(*doc, doc->root(), m.expectation, /*accept_sequence=*/true);
  if (const foundation::OrderedJson* list = top.required_member("profiles")) {
    if (!list->is_array()) {
      top.fail_type(*list, "a sequence");
    } else {
      auto& items = out.*(m.list);
      items.reserve(list->size());
      for (const auto& item : *list) {
        foundation::RecordReader r(*doc, item, m.record.expectation, m.record.array_form);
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
  auto doc = foundation::parse_record_json(text, allow_bom);
  if (!doc) return std::move(doc).take_error();
  foundation::RecordReader r(*doc, m.expectation);
  const foundation::OrderedJson* list = r.ok() ? r.member("profiles") : nullptr;
  D out;
  read_fields(m.extras, r, out);
  if (r.ok() && list == nullptr) r.fail("missing field `profiles`");
  if (!r.ok()) return std::move(r.status()).take_error();
  if (!list->is_array()) return Err(foundation::invalid_type_error(*list, "a sequence"));
  auto& items = out.*(m.list);
  items.reserve(list->size());
  for (const auto& item : *list) {
    auto parsed = record_from_json(m.record, item);
    if (!parsed) return std::move(parsed).take_error();
    items.push_back(std::move(parsed).value());
  }
  return out;
}

}  // namespace lumenhold::profiles
