#include "deeplink/apply.h"

#include <algorithm>
#include <vector>

#include "claude/profile_commands.h"
#include "claude/profile_store.h"
#include "codex/config_writer.h"  // kDefaultCodexBaseUrl
#include "codex/profile_commands.h"
#include "codex/profile_store.h"
#include "deeplink/confirmations.h"
#include "deeplink/link.h"
#include "deeplink/payload_forms.h"
#include "deeplink/preview.h"
#include "foundation/profile_names.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "gemini/profile_store.h"
#include "grok/profile_commands.h"
#include "grok/profile_store.h"
#include "mcp/registry.h"
#include "profiles/input_rules.h"

namespace lumenhold::deeplink {

namespace {

using foundation::OrderedJson;

constexpr const char* kChangedText = "同名配置已变化，请重新发起导入";
constexpr const char* kNoConfirmationText = "缺少有效的覆盖确认，请重新发起导入";

std::string payload_string_or_empty(const OrderedJson& data, const char* key) {
  const auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return {};
  return foundation::trim(it->get_ref<const std::string&>());
}

std::optional<std::string> optional_payload_string(const OrderedJson& data, const char* key) {
  std::string value = payload_string_or_empty(data, key);
  if (value.empty()) return std::nullopt;
  return value;
}

Result<std::string> required_payload_string(const OrderedJson& data, const char* key) {
  std::string value = payload_string_or_empty(data, key);
  if (value.empty()) return Err(std::string("payload 缺少 ") + key + " 字段");
  return value;
}

Status validate_v1_profile_payload(const OrderedJson& data) {
  for (const char* key : {"name", "apiKey", "baseUrl"}) {
    if (auto v = required_payload_string(data, key); !v) return std::move(v).take_error();
  }
  if (auto s = profiles::check_name_length(payload_string_or_empty(data, "name")); !s) return s;
  if (auto ok = validate_endpoint_url(payload_string_or_empty(data, "baseUrl")); !ok) {
    return std::move(ok).take_error();
  }
  if (auto v = required_payload_string(data, "model"); !v) return std::move(v).take_error();
  auto homepage = required_payload_string(data, "homepage");
  if (!homepage) return std::move(homepage).take_error();
  if (auto ok = validate_endpoint_url(*homepage); !ok) return std::move(ok).take_error();
  const auto enabled = data.find("enabled");
  if (enabled == data.end() || !enabled->is_boolean() || !enabled->get<bool>()) {
    return Err("enabled 必须为 true");
  }
  return Ok();
}

Result<std::string> import_mcp(const ImportRequest& r) {
  if (r.source.value_or("legacy") != "legacy") return Err("MCP 导入仅支持 legacy 来源");
  if (auto ok = validate_mcp_payload(r.data); !ok) return std::move(ok).take_error();
  const std::string wanted = payload_string_or_empty(r.data, "name");
  // Only the command line travels: nothing the dialog did not show.
  const foundation::Json config = foundation::Json::parse(trim_mcp_config(r.data["config"]).dump());
  foundation::Json apps = {{"claude", true}, {"codex", true}, {"gemini", true}};
  if (r.data.contains("apps")) apps = foundation::Json::parse(r.data["apps"].dump());
  std::vector<std::string> labels;
  for (const auto& [key, label] : {std::pair{"claude", "Claude"}, std::pair{"codex", "Codex"},
                                   std::pair{"gemini", "Gemini"}}) {
    const auto it = apps.find(key);
    if (it != apps.end() && it->is_boolean() && it->get<bool>()) labels.push_back(label);
  }
  // Saving with every tool off would store nothing yet report success.
  if (labels.empty()) return Err("未启用任何应用，未导入 MCP 服务器");

  std::vector<std::string> existing;
  const foundation::Json list = mcp::get_unified_mcp_servers();
  if (const auto servers = list.find("servers"); servers != list.end() && servers->is_array()) {
    for (const auto& item : *servers) {
      if (item.is_object() && item.contains("name") && item["name"].is_string()) {
        existing.push_back(item["name"].get<std::string>());
      }
    }
  }
  const std::string name = foundation::unique_profile_name(existing, wanted);
  if (auto saved = mcp::save_unified_mcp_server(name, config, apps); !saved) {
    return std::move(saved).take_error();
  }
  std::string joined;
  for (const auto& label : labels) joined += (joined.empty() ? "" : "、") + label;
  return "已添加 MCP 服务器「" + name + "」（" + joined + "）";
}

template <class Profile>
typename std::vector<Profile>::iterator find_confirmed(std::vector<Profile>& profiles,
                                                       const OverwriteConfirmation& record) {
  return std::find_if(profiles.begin(), profiles.end(), [&](const Profile& p) {
    return p.id == record.profile_id && p.name == record.profile_name;
  });
}

struct Required {
  std::string name, api_key, base_url, model;
};

Result<Required> read_required(const OrderedJson& data) {
  Required out;
  std::string* fields[] = {&out.name, &out.api_key, &out.base_url, &out.model};
  const char* keys[] = {"name", "apiKey", "baseUrl", "model"};
  for (int i = 0; i < 4; ++i) {
    auto v = required_payload_string(data, keys[i]);
    if (!v) return std::move(v).take_error();
    *fields[i] = std::move(*v);
  }
  return out;
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Overwrites the confirmed profile of one store under its lock.
template <class Store, class Change>
Result<std::string> overwrite_in(const Store& store, const OverwriteConfirmation& record,
                                 Change change, const std::string& sentence) {
  Status saved = store.update([&](auto& doc) -> Status {
    auto it = find_confirmed(doc.profiles, record);
    if (it == doc.profiles.end()) return Err(kChangedText);
    auto copy = *it;
    if (auto ok = change(copy); !ok) return ok;
    *it = std::move(copy);
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  return sentence;
}

Result<std::string> import_profile(const ImportRequest& r, ClaimedConfirmation* claim) {
  const std::string source = r.source.value_or("legacy");
  const OrderedJson& data = r.data;
  const std::string name = payload_string_or_empty(data, "name");
  const std::string api_key = payload_string_or_empty(data, "apiKey");
  const std::string base_url = payload_string_or_empty(data, "baseUrl");

  if (r.app != "claude" && r.app != "codex" && r.app != "gemini" && r.app != "grok") {
    return Err("不支持的目标应用：" + r.app);
  }
  if (r.app == "grok" && source != "legacy") return Err("不支持的目标应用：grok");
  auto existing = existing_profiles_for_app(r.app);
  if (!existing) return std::move(existing).take_error();
  std::vector<std::string> names;
  for (const auto& e : *existing) names.push_back(e.name);

  const std::string wanted = foundation::trim(name);
  const std::string action = r.conflict_action.value_or("rename");
  if (action == "overwrite") {
    if (source != std::string(kSourceV1)) return Err("旧版深链不支持覆盖同名配置");
    if (std::find(names.begin(), names.end(), wanted) == names.end()) return Err(kChangedText);
    if (!claim) return Err(kNoConfirmationText);
    const OverwriteConfirmation& record = claim->record();
    auto fields = read_required(data);
    if (!fields) return std::move(fields).take_error();
    if (auto s = profiles::check_key_url_model(fields->api_key, fields->base_url, fields->model); !s)
      return std::move(s).take_error();
    const std::string label = r.app == "claude" ? "Claude" : r.app == "codex" ? "Codex" : "Gemini";
    const std::string sentence = "已覆盖 " + label + " 配置「" + wanted + "」";
    if (r.app == "claude") {
      return overwrite_in(claude::claude_store(), record, [&](claude::Profile& p) -> Status {
        if (auto s = profiles::check_role_models(
                optional_payload_string(data, "sonnetModel").value_or(""),
                optional_payload_string(data, "opusModel").value_or(""),
                optional_payload_string(data, "haikuModel").value_or(""));
            !s)
          return s;
        p.name = fields->name;
        p.api_key = fields->api_key;
        p.base_url = foundation::trim_base_url_or_default(fields->base_url, claude::kDefaultAnthropicBaseUrl);
        p.model_id = fields->model;
        if (auto v = optional_payload_string(data, "sonnetModel")) p.sonnet_model = *v;
        if (auto v = optional_payload_string(data, "opusModel")) p.opus_model = *v;
        if (auto v = optional_payload_string(data, "haikuModel")) p.haiku_model = *v;
        return Ok();
      }, sentence);
    }
    if (r.app == "codex") {
      return overwrite_in(codex::codex_store(), record, [&](codex::CodexProfile& p) -> Status {
        p.name = fields->name;
        p.api_key = fields->api_key;
        p.base_url = foundation::trim_base_url_or_default(fields->base_url, codex::kDefaultCodexBaseUrl);
        p.model = fields->model;
        return Ok();
      }, sentence);
    }
    return overwrite_in(gemini::gemini_store(), record, [&](gemini::GeminiProfile& p) -> Status {
      p.name = fields->name;
      p.api_key = fields->api_key;
      p.base_url = without_trailing_slashes(fields->base_url);
      p.model = fields->model;
      return Ok();
    }, sentence);
  }
  if (action != "rename") return Err("不支持的重名处理方式");

  const std::string unique = foundation::unique_profile_name(names, wanted);
  if (r.app == "claude") {
    // Link imports never join the proxy's failover pool or take over its
    // traffic: the dialog does not show those flags.
    auto added = claude::add_profile({.name = unique,
                                      .api_key = api_key,
                                      .base_url = base_url,
                                      .model_id = optional_payload_string(data, "model"),
                                      .api_format = optional_payload_string(data, "apiFormat"),
                                      .sonnet_model = optional_payload_string(data, "sonnetModel"),
                                      .opus_model = optional_payload_string(data, "opusModel"),
                                      .haiku_model = optional_payload_string(data, "haikuModel"),
                                      .proxy_failover = false,
                                      .proxy_takeover = false});
    if (!added) return std::move(added).take_error();
    return "已添加 Claude 配置「" + added->name + "」";
  }
  if (r.app == "codex") {
    // No image-skill key or endpoint from a link: the dialog does not show them.
    auto added = codex::add_codex_profile({.name = unique,
                                           .api_key = api_key,
                                           .base_url = base_url,
                                           .auth_mode = optional_payload_string(data, "authMode"),
                                           .wire_api = optional_payload_string(data, "wireApi"),
                                           .model = optional_payload_string(data, "model"),
                                           .provider_name = optional_payload_string(data, "providerName")});
    if (!added) return std::move(added).take_error();
    return "已添加 Codex 配置「" + added->name + "」";
  }
  if (r.app == "gemini") {
    auto added = gemini::add_gemini_profile(
        {.name = unique, .api_key = api_key, .base_url = base_url, .model = optional_payload_string(data, "model")});
    if (!added) return std::move(added).take_error();
    return "已添加 Gemini 配置「" + added->name + "」";
  }
  auto added = grok::add_grok_profile({.name = unique,
                                       .api_key = api_key,
                                       .base_url = base_url,
                                       .model = optional_payload_string(data, "model"),
                                       .api_backend = optional_payload_string(data, "apiBackend")});
  if (!added) return std::move(added).take_error();
  return "已添加 Grok 配置「" + added->name + "」";
}

}  // namespace

Result<std::string> apply_deep_link_import(const ImportRequest& r) {
  if (r.kind == "mcp") return import_mcp(r);
  if (r.kind != "profile") return Err("未知导入类型：" + r.kind);

  const std::string source = r.source.value_or("legacy");
  if (source == std::string(kSourceLegacy)) {
    if (auto ok = validate_legacy_profile_payload(r.data); !ok) return std::move(ok).take_error();
  } else if (source == std::string(kSourceV1)) {
    if (auto ok = validate_v1_profile_payload(r.data); !ok) return std::move(ok).take_error();
  } else {
    return Err("不支持的导入来源");
  }
  if (!r.data.is_object()) return Err("payload 必须是 JSON 对象");

  std::optional<ClaimedConfirmation> claim;
  if (r.conflict_action == "overwrite") {
    if (source != std::string(kSourceV1)) return Err("旧版深链不支持覆盖同名配置");
    const std::string token = foundation::trim(r.conflict_token.value_or(""));
    if (token.empty()) return Err(kNoConfirmationText);
    auto claimed = claim_overwrite_confirmation(token, r.app, payload_string_or_empty(r.data, "name"), r.data);
    if (!claimed) return std::move(claimed).take_error();
    claim.emplace(std::move(*claimed));
  } else if (r.conflict_token) {
    return Err("覆盖确认 token 仅可用于覆盖操作");
  }
  auto result = import_profile(r, claim ? &*claim : nullptr);
  if (claim) {
    if (result) claim->commit();
    else claim->release();
  }
  return result;
}

}  // namespace lumenhold::deeplink
