#include "foundation/record.h"

#include <set>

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
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  std::vector<std::set<std::string>> open_;
};

}  // namespace

Result<OrderedJson> parse_record_json(std::string_view text, bool allow_bom) {
  if (allow_bom && text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto parsed = parse_ordered_json(text);
  if (!parsed) return parsed;
  DuplicateFinder finder;
  OrderedJson::sax_parse(text.begin(), text.end(), &finder);
  if (!finder.duplicate.empty()) return Err("duplicate field `" + finder.duplicate + "`");
  return parsed;
}

RecordReader::RecordReader(const OrderedJson& value, std::string_view expectation) : value_(value) {
  if (!value_.is_object()) fail(invalid_type_error(value_, expectation));
}

Status RecordReader::status() const {
  if (error_.empty()) return Ok();
  return Err(error_);
}

const OrderedJson* RecordReader::find(const char* key, bool required) {
  if (!ok()) return nullptr;
  auto it = value_.find(key);
  if (it == value_.end()) {
    if (required) fail(std::string("missing field `") + key + "`");
    return nullptr;
  }
  return &*it;
}

std::string RecordReader::text(const char* key) {
  const OrderedJson* v = find(key, true);
  if (!v) return {};
  if (!v->is_string()) {
    fail(invalid_type_error(*v, "a string"));
    return {};
  }
  return v->get<std::string>();
}

std::string RecordReader::text_or(const char* key, std::string fallback) {
  const OrderedJson* v = find(key, false);
  if (!v) return fallback;
  if (!v->is_string()) {
    fail(invalid_type_error(*v, "a string"));
    return fallback;
  }
  return v->get<std::string>();
}

std::optional<std::string> RecordReader::optional_text(const char* key) {
  const OrderedJson* v = find(key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    fail(invalid_type_error(*v, "a string"));
    return std::nullopt;
  }
  return v->get<std::string>();
}

bool RecordReader::boolean(const char* key) {
  const OrderedJson* v = find(key, true);
  if (!v) return false;
  if (!v->is_boolean()) {
    fail(invalid_type_error(*v, "a boolean"));
    return false;
  }
  return v->get<bool>();
}

bool RecordReader::boolean_or(const char* key, bool fallback) {
  const OrderedJson* v = find(key, false);
  if (!v) return fallback;
  if (!v->is_boolean()) {
    fail(invalid_type_error(*v, "a boolean"));
    return fallback;
  }
  return v->get<bool>();
}

const OrderedJson* RecordReader::member(const char* key) { return find(key, false); }

}  // namespace lumenhold::foundation
