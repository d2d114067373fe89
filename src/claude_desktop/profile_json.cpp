// The JSON forms of the Claude Desktop record, its document and the page's
// input: every key name and every reading rule of this area is here.
#include "claude_desktop/profile.h"

#include "foundation/record.h"

namespace lumenhold::claude_desktop {

using foundation::OrderedJson;
using foundation::RecordDocument;
using foundation::RecordReader;

namespace {

constexpr const char* kModeExpectation = "enum ClaudeDesktopConnectionMode";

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
  const OrderedJson* v = r.required_member("connectionMode");
  if (!v) return ConnectionMode::kGateway;
  if (v->is_string()) {
    const auto& text = v->get_ref<const std::string&>();
    if (auto mode = mode_from_text(text)) return *mode;
    r.fail_after(*v, unknown_variant(text));
    return ConnectionMode::kGateway;
  }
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

ClaudeDesktopProfile read_profile(RecordReader& r) {
  ClaudeDesktopProfile p;
  p.id = r.text("id");
  p.name = r.text("name");
  p.api_key = r.text("apiKey");
  p.base_url = r.text("baseUrl");
  p.connection_mode = read_mode(r);
  p.api_format = r.text("apiFormat");
  p.model_id = r.text("modelId");
  p.sonnet_model = r.text("sonnetModel");
  p.opus_model = r.text("opusModel");
  p.haiku_model = r.text("haikuModel");
  p.available_models = r.texts_or("availableModels", {});
  p.proxy_failover = r.boolean("proxyFailover");
  p.is_active = r.boolean("isActive");
  p.created_at = r.text("createdAt");
  r.finish();
  return p;
}

}  // namespace

const char* serialize_connection_mode(ConnectionMode mode) {
  switch (mode) {
    case ConnectionMode::kGateway:
      return "gateway";
    case ConnectionMode::kDirect:
      return "direct";
    case ConnectionMode::kOfficial:
      return "official";
  }
  return "gateway";
}

Result<ClaudeDesktopProfilesData> parse_claude_desktop_profiles_data(std::string_view text) {
  auto doc = RecordDocument::parse(text);
  if (!doc) return std::move(doc).take_error();
  ClaudeDesktopProfilesData data;
  RecordReader top(*doc, doc->root(), "struct ClaudeDesktopProfilesData", true);
  if (const OrderedJson* list = top.required_member("profiles")) {
    if (!list->is_array()) {
      top.fail_type(*list, "a sequence");
    } else {
      for (const auto& item : *list) {
        RecordReader r(*doc, item, "struct ClaudeDesktopProfile", true);
        data.profiles.push_back(read_profile(r));
      }
    }
  }
  top.finish();
  if (auto s = doc->status(); !s) return std::move(s).take_error();
  return data;
}

Result<ClaudeDesktopProfileInput> claude_desktop_input_from_json(const OrderedJson& value) {
  RecordReader r(value, "struct ClaudeDesktopProfileInput", /*accept_sequence=*/true);
  ClaudeDesktopProfileInput in;
  in.name = r.text("name");
  in.api_key = r.text("apiKey");
  in.base_url = r.text("baseUrl");
  in.connection_mode = read_mode(r);
  in.api_format = r.text("apiFormat");
  in.model_id = r.text_or("modelId", "");
  in.sonnet_model = r.text_or("sonnetModel", "");
  in.opus_model = r.text_or("opusModel", "");
  in.haiku_model = r.text_or("haikuModel", "");
  in.available_models = r.texts_or("availableModels", {});
  in.proxy_failover = r.boolean_or("proxyFailover", false);
  r.finish();
  if (auto s = r.status(); !s) return std::move(s).take_error();
  return in;
}

OrderedJson to_json(const ClaudeDesktopProfile& p) {
  OrderedJson j = OrderedJson::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["apiKey"] = p.api_key;
  j["baseUrl"] = p.base_url;
  j["connectionMode"] = serialize_connection_mode(p.connection_mode);
  j["apiFormat"] = p.api_format;
  j["modelId"] = p.model_id;
  j["sonnetModel"] = p.sonnet_model;
  j["opusModel"] = p.opus_model;
  j["haikuModel"] = p.haiku_model;
  j["availableModels"] = p.available_models;
  j["proxyFailover"] = p.proxy_failover;
  j["isActive"] = p.is_active;
  j["createdAt"] = p.created_at;
  return j;
}

OrderedJson to_json(const ClaudeDesktopProfilesData& data) {
  OrderedJson list = OrderedJson::array();
  for (const auto& p : data.profiles) list.push_back(to_json(p));
  OrderedJson j = OrderedJson::object();
  j["profiles"] = std::move(list);
  return j;
}

std::string serialize_claude_desktop_profile(const ClaudeDesktopProfile& profile) {
  return foundation::to_compact_json(to_json(profile));
}

Result<std::string> serialize_claude_desktop_profiles_pretty(
    const ClaudeDesktopProfilesData& data) {
  return foundation::to_pretty_json(to_json(data));
}

}  // namespace lumenhold::claude_desktop
