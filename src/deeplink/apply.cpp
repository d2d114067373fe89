/*
 * Carries out an import the user has accepted from a deep link, either an MCP server or a tool
 * profile. The request is validated by its source first, then a profile is added under a free name
 * or, for v1 links only, written over an existing one. Overwriting needs a confirmation token,
 * which is claimed before the import and committed or released according to its result. Errors are
 * returned as text for the user, and the first failed check ends the import.
 */
#include "deeplink/apply.h"

#include <algorithm>
#include <vector>

#include "deeplink/confirmations.h"
#include "deeplink/link.h"
#include "deeplink/payload_forms.h"
#include "deeplink/preview.h"
#include "foundation/profile_names.h"
#include "foundation/text.h"
#include "profiles/input_rules.h"
#include "profiles/link_import.h"

namespace lumenhold::deeplink {

namespace {

using foundation::OrderedJson;

using profiles::kLinkTargetChanged;
using profiles::LinkPayload;
using profiles::ToolDescriptor;

constexpr const char* kNoConfirmationText = "缺少有效的覆盖确认，请重新发起导入";

std::string payload_string_or_empty(const OrderedJson& data, const char* key) {
  return LinkPayload(data).text(key);
}

// An empty value is refused with the same message as a missing one, so callers may rely on a
// non-empty string.
Result<std::string> required_payload_string(const OrderedJson& data, const char* key) {
  std::string value = payload_string_or_empty(data, key);
  if (value.empty()) return Err(std::string("payload 缺少 ") + key + " 字段");
  return value;
}

// The first failure is the answer, so the order decides which message appears: name, key and
// address must be present before the name and address rules run, and model, homepage and enabled
// follow.
Status validate_v1_profile_payload(const OrderedJson& data) {
  for (const char* key : {"name", "apiKey", "baseUrl"}) {
    if (auto v = required_payload_string(data, key); !v) return std::move(v).take_error();
  }
  if (auto s = profiles::check_profile_name(payload_string_or_empty(data, "name")); !s) return s;
  if (auto ok = validate_endpoint_url(payload_string_or_empty(data, "baseUrl")); !ok) {
    return std::move(ok).take_error();
  }
  if (auto v = required_payload_string(data, "model"); !v) return std::move(v).take_error();
  auto homepage = required_payload_string(data, "homepage");
  if (!homepage) return std::move(homepage).take_error();
  if (auto ok = validate_endpoint_url(*homepage); !ok) return std::move(ok).take_error();
  const auto enabled = data.find("enabled");
  // Only a JSON true passes: a missing field, false, 1 or the string "true" are all refused. The
  // type is tested before the value is read as a bool.
  if (enabled == data.end() || !enabled->is_boolean() || !enabled->get<bool>()) {
    return Err("enabled 必须为 true");
  }
  return Ok();
}

Result<std::string> import_mcp(const ImportRequest& r, const McpAdd& add_mcp) {
  // An absent source counts as legacy, the only one accepted here.
  if (r.source.value_or("legacy") != "legacy") return Err("MCP 导入仅支持 legacy 来源");
  // Validation has to come first, because config is indexed below without a test that it exists.
  if (auto ok = validate_mcp_payload(r.data); !ok) return std::move(ok).take_error();
  const std::string wanted = payload_string_or_empty(r.data, "name");
  // Only the command line travels: nothing the dialog did not show.
  const foundation::Json config = foundation::Json::parse(trim_mcp_config(r.data["config"]).dump());
  // Stays empty when the link names no apps, so add_mcp can tell "not given" from an empty value.
  // The text round trip converts the ordered JSON to the type add_mcp takes.
  std::optional<foundation::Json> apps;
  if (r.data.contains("apps")) apps = foundation::Json::parse(r.data["apps"].dump());
  return add_mcp(wanted, config, apps);
}

// Returns the values in the order of the key list, and the caller indexes them by position: 0
// name, 1 apiKey, 2 baseUrl, 3 model.
Result<std::vector<std::string>> read_required(const OrderedJson& data) {
  std::vector<std::string> out;
  for (const char* key : {"name", "apiKey", "baseUrl", "model"}) {
    auto v = required_payload_string(data, key);
    if (!v) return std::move(v).take_error();
    out.push_back(std::move(*v));
  }
  return out;
}

// Adds or overwrites one profile in the tool the link names. claim is null unless the request is
// an overwrite; this function only reads its record and leaves committing or releasing to the
// caller.
Result<std::string> import_profile(const ImportRequest& r, std::span<const ToolDescriptor> tools,
                                   ClaimedConfirmation* claim) {
  const std::string source = r.source.value_or("legacy");
  const OrderedJson& data = r.data;
  const std::string name = payload_string_or_empty(data, "name");

  const ToolDescriptor* tool = link_target(tools, r.app);
  if (!tool) return Err("不支持的目标应用：" + r.app);
  // Support is declared per source, so a known tool is still refused when it does not take this
  // kind of link.
  if (source == kSourceLegacy ? !tool->links.legacy : !tool->links.v1)
    return Err("不支持的目标应用：" + r.app);
  auto existing = existing_profiles_for_app(tools, r.app);
  if (!existing) return std::move(existing).take_error();
  std::vector<std::string> names;
  for (const auto& e : *existing) names.push_back(e.name);

  // The trimmed name is used for the comparison and for the new profile, so " Work " collides with
  // an existing "Work".
  const std::string wanted = foundation::trim(name);
  const std::string action = r.conflict_action.value_or("rename");
  if (action == "overwrite") {
    if (source != std::string(kSourceV1)) return Err("旧版深链不支持覆盖同名配置");
    // The name must still be in the list at this moment: the profile may have been renamed or
    // removed since the user confirmed.
    if (std::find(names.begin(), names.end(), wanted) == names.end())
      return Err(kLinkTargetChanged);
    if (!claim) return Err(kNoConfirmationText);
    const OverwriteConfirmation& record = claim->record();
    auto fields = read_required(data);
    if (!fields) return std::move(fields).take_error();
    // Positions 1, 2 and 3 are the key, the address and the model from read_required.
    if (auto s = profiles::check_key_url_model((*fields)[1], (*fields)[2], (*fields)[3]); !s)
      return std::move(s).take_error();
    // The profile to replace comes from the confirmation record, not from the link, so the write
    // goes to the one that was confirmed.
    if (Status s = tool->links.overwrite(record.profile_id, record.profile_name, LinkPayload(data));
        !s)
      return std::move(s).take_error();
    return "已覆盖 " + tool->title + " 配置「" + wanted + "」";
  }
  if (action != "rename") return Err("不支持的重名处理方式");

  const std::string free_name = foundation::unique_profile_name(names, wanted);
  // A name at the limit that is taken would only be free with a "(n)" past it.
  if (!profiles::check_profile_name(free_name))
    return Err("已有同名配置，加上序号后名称超过 " +
               std::to_string(profiles::kMaxProfileNameChars) + " 个字符，未导入该配置");
  // The new profile's final name is the one add returns, and that is what the message shows.
  auto added = tool->links.add(free_name, LinkPayload(data));
  if (!added) return std::move(added).take_error();
  return "已添加 " + tool->title + " 配置「" + *added + "」";
}

}  // namespace

Result<std::string> apply_deep_link_import(const ImportRequest& r,
                                           std::span<const ToolDescriptor> tools,
                                           const McpAdd& add_mcp) {
  // MCP imports leave here, so the conflict action and token below concern profiles only.
  if (r.kind == "mcp") return import_mcp(r, add_mcp);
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
  // An absent action does not equal "overwrite" and later counts as "rename".
  if (r.conflict_action == "overwrite") {
    if (source != std::string(kSourceV1)) return Err("旧版深链不支持覆盖同名配置");
    const std::string token = foundation::trim(r.conflict_token.value_or(""));
    if (token.empty()) return Err(kNoConfirmationText);
    // The token is presented with the app, the name and the whole payload, and a failed claim ends
    // the import before anything is written.
    auto claimed =
        claim_overwrite_confirmation(token, r.app, payload_string_or_empty(r.data, "name"), r.data);
    if (!claimed) return std::move(claimed).take_error();
    claim.emplace(std::move(*claimed));
  } else if (r.conflict_token) {
    // A token with any other action contradicts itself, so the request is refused rather than the
    // token ignored.
    return Err("覆盖确认 token 仅可用于覆盖操作");
  }
  // import_profile has many early returns; settling the claim after this single call covers each
  // of them.
  auto result = import_profile(r, tools, claim ? &*claim : nullptr);
  if (claim) {
    // Success commits the claim, and a failed import releases it.
    if (result)
      claim->commit();
    else
      claim->release();
  }
  return result;
}

}  // namespace lumenhold::deeplink
