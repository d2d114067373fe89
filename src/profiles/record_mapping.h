// A store's JSON layout as data: one table of fields per record type.
//
// The table gives, in written order, each member's JSON name, the record
// member it maps to, whether it is required or takes a default, and whether
// it is a key that is encrypted on the way to disk. From it come the writer
// (members in table order), the strict reader (the errors of
// foundation/record.h: missing, wrongly typed and repeated members refuse the
// whole document; unknown members are skipped) and the walk over the keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "foundation/record.h"
#include "platform/result.h"

namespace lumenhold::profiles {

// One member of a record R: a text or a flag.
template <class R>
struct Field {
  const char* json_name = "";
  std::string R::*text = nullptr;  // set for a text member
  bool R::*flag = nullptr;         // set for a flag member
  bool required = false;
  const char* text_default = "";
  bool flag_default = false;
  bool secret = false;  // an API key: encrypted in the file, plain in memory
};

template <class R>
Field<R> required_text(const char* name, std::string R::*member) {
  return {name, member, nullptr, true, "", false, false};
}
template <class R>
Field<R> text_or(const char* name, std::string R::*member, const char* fallback) {
  return {name, member, nullptr, false, fallback, false, false};
}
template <class R>
Field<R> required_secret(const char* name, std::string R::*member) {
  return {name, member, nullptr, true, "", false, true};
}
template <class R>
Field<R> secret_or(const char* name, std::string R::*member, const char* fallback) {
  return {name, member, nullptr, false, fallback, false, true};
}
template <class R>
Field<R> required_flag(const char* name, bool R::*member) {
  return {name, nullptr, member, true, "", false, false};
}
template <class R>
Field<R> flag_or(const char* name, bool R::*member, bool fallback) {
  return {name, nullptr, member, false, "", fallback, false};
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
    if (f.text)
      out[f.json_name] = record.*(f.text);
    else
      out[f.json_name] = record.*(f.flag);
  }
}

template <class R>
void read_fields(const std::vector<Field<R>>& fields, foundation::RecordReader& r, R& record) {
  for (const auto& f : fields) {
    if (f.text)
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

// The strict reader of the file's text; a leading UTF-8 BOM is skipped.
template <class D, class R>
Result<D> document_from_text(const DocumentMapping<D, R>& m, std::string_view text) {
  auto doc = foundation::parse_record_json(text, /*allow_bom=*/true);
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
