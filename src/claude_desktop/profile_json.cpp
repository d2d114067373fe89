// The JSON forms of the Claude Desktop record, its document and the page's
// input: every key name and every reading rule of this area is here.
#include "claude_desktop/profile.h"

#include "foundation/record.h"

namespace lumenhold::claude_desktop {

using foundation::OrderedJson;
using foundation::RecordReader;

namespace {

// Shared by the reader and the document mapping, so a value of the wrong type is described alike
// in both.
constexpr const char* kModeExpectation = "enum ClaudeDesktopConnectionMode";

// The match is exact, so "Gateway" or " direct" gives no mode. A new mode has to be added here, in
// `unknown_variant` and in `serialize_connection_mode`, or it will not survive being written and
// read back.
std::optional<ConnectionMode> mode_from_text(std::string_view text) {
  if (text == "gateway") return ConnectionMode::kGateway;
  if (text == "direct") return ConnectionMode::kDirect;
  if (text == "official") return ConnectionMode::kOfficial;
  return std::nullopt;
}

std::string unknown_variant(std::string_view text) {
  return "unknown variant `" + std::string(text) +
         "`, expected one of `gateway`, `direct`, `official`";
}

// A text, or a map whose only key names the mode and whose value is null.
ConnectionMode read_mode(RecordReader& r) {
  // Failures are recorded in the reader, not returned. The gateway value given back on each
  // failing path is only a placeholder, and a caller must look at the reader's status before using
  // it.
  const OrderedJson* v = r.required_member("connectionMode");
  if (!v) return ConnectionMode::kGateway;
  if (v->is_string()) {
    const auto& text = v->get_ref<const std::string&>();
    if (auto mode = mode_from_text(text)) return *mode;
    r.fail_after(*v, unknown_variant(text));
    return ConnectionMode::kGateway;
  }
  // Accepts `{"direct": null}` as direct. The key is judged before the value, so `{"other": 1}` is
  // reported as an unknown variant, while `{"direct": 1}` fails on the type of its value. An empty
  // object or one with two keys falls through to the type failure at the end.
  if (v->is_object() && v->size() == 1) {
    const auto it = v->begin();
    const std::string& key = it.key();
    const OrderedJson& value = it.value();
    auto mode = mode_from_text(key);
    if (!mode) {
      r.fail_after_key(value, unknown_variant(key));
      return ConnectionMode::kGateway;
    }
    if (!value.is_null()) {
      r.fail_type(value, "unit");
      return ConnectionMode::kGateway;
    }
    return *mode;
  }
  r.fail_type(*v, kModeExpectation);
  return ConnectionMode::kGateway;
}

// Fits `read_mode` to the form the mapping calls, so stored records and the page's input follow
// the same rules for the mode.
void read_profile_mode(RecordReader& r, ClaudeDesktopProfile& p) {
  p.connection_mode = read_mode(r);
}

OrderedJson write_profile_mode(const ClaudeDesktopProfile& p) {
  return serialize_connection_mode(p.connection_mode);
}

}  // namespace

// The switch has no default, which lets a compiler warn when a new mode is not handled.
const char* serialize_connection_mode(ConnectionMode mode) {
  switch (mode) {
    case ConnectionMode::kGateway:
      return "gateway";
    case ConnectionMode::kDirect:
      return "direct";
    case ConnectionMode::kOfficial:
      return "official";
  }
  // Reached only by a value outside the three enumerators, such as one made by a cast.
  return "gateway";
}

// Reading and writing both go through this one table, so a key cannot be spelled differently in
// the two directions. The order of its entries matters: it is the written key order and also the
// meaning of each place in a record given as an array, so moving an entry changes both.
const foundation::DocumentMapping<ClaudeDesktopProfilesData, ClaudeDesktopProfile>&
claude_desktop_document_mapping() {
  using P = ClaudeDesktopProfile;
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // returned reference.
  static const foundation::DocumentMapping<ClaudeDesktopProfilesData, P> m{
      .expectation = "struct ClaudeDesktopProfilesData",
      .list = &ClaudeDesktopProfilesData::profiles,
      .record = {"struct ClaudeDesktopProfile",
                 {
                     foundation::required_text("id", &P::id),
                     foundation::required_text("name", &P::name),
                     foundation::required_secret("apiKey", &P::api_key),
                     foundation::required_text("baseUrl", &P::base_url),
                     foundation::required_own_kind<P>("connectionMode", read_profile_mode,
                                                      write_profile_mode, kModeExpectation),
                     foundation::required_text("apiFormat", &P::api_format),
                     foundation::required_text("modelId", &P::model_id),
                     foundation::required_text("sonnetModel", &P::sonnet_model),
                     foundation::required_text("opusModel", &P::opus_model),
                     foundation::required_text("haikuModel", &P::haiku_model),
                     foundation::texts_or_empty("availableModels", &P::available_models),
                     foundation::required_flag("proxyFailover", &P::proxy_failover),
                     foundation::required_flag("isActive", &P::is_active),
                     foundation::required_text("createdAt", &P::created_at),
                 },
                 /*array_form=*/true},
      .extras = {},
      .positions = true,
  };
  return m;
}

// The stored text exactly as the file holds it: a byte-order mark is the
// store file's business, not the reader's.
Result<ClaudeDesktopProfilesData> parse_claude_desktop_profiles_data(std::string_view text) {
  return foundation::document_from_text(claude_desktop_document_mapping(), text,
                                        /*allow_bom=*/false);
}

Result<ClaudeDesktopProfileInput> claude_desktop_input_from_json(const OrderedJson& value) {
  // An array has no keys, so its values are matched to the reads below by order. These calls must
  // stay in the declared order of the input's members.
  RecordReader r(value, "struct ClaudeDesktopProfileInput", /*accept_sequence=*/true);
  ClaudeDesktopProfileInput in;
  in.name = r.text("name");
  in.api_key = r.text("apiKey");
  in.base_url = r.text("baseUrl");
  in.connection_mode = read_mode(r);
  in.api_format = r.text("apiFormat");
  // From here on a missing key takes the given default; the five reads above make it a failure.
  in.model_id = r.text_or("modelId", "");
  in.sonnet_model = r.text_or("sonnetModel", "");
  in.opus_model = r.text_or("opusModel", "");
  in.haiku_model = r.text_or("haikuModel", "");
  in.available_models = r.texts_or("availableModels", {});
  in.proxy_failover = r.boolean_or("proxyFailover", false);
  // Must come before the status is read, so that whatever it finds at the end of the record still
  // counts. Until that check passes, `in` may hold placeholder values from failed reads.
  r.finish();
  if (auto s = r.status(); !s) return std::move(s).take_error();
  return in;
}

OrderedJson to_json(const ClaudeDesktopProfile& p) {
  // Uses only the record part of the mapping, so a single profile has the same form as one inside
  // the document.
  return foundation::record_to_json(claude_desktop_document_mapping().record, p);
}

OrderedJson to_json(const ClaudeDesktopProfilesData& data) {
  return foundation::document_to_json(claude_desktop_document_mapping(), data);
}

Result<std::string> serialize_claude_desktop_profiles_pretty(
    const ClaudeDesktopProfilesData& data) {
  return foundation::to_pretty_json(to_json(data));
}

}  // namespace lumenhold::claude_desktop
