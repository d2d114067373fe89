/*
 * Turns one link into one page event. handle_deep_link parses the link, detect_v1_conflict
 * compares the name in a v1 profile link with the names stored for its target tool, and the result
 * goes out as a preview or as the parse error. The check writes its finding into the payload, so
 * it has to run before the payload becomes JSON. When the stored profiles cannot be read, that is
 * logged and the preview still goes out, without a conflict.
 */
#include "deeplink/preview.h"

#include <algorithm>

#include "deeplink/confirmations.h"
#include "foundation/events.h"
#include "foundation/log.h"
#include "foundation/profile_names.h"
#include "foundation/text.h"

namespace lumenhold::deeplink {

const profiles::ToolDescriptor* link_target(std::span<const profiles::ToolDescriptor> tools,
                                            std::string_view app) {
  const profiles::ToolDescriptor* tool = profiles::find_tool(tools, app);
  return tool && (tool->links.legacy || tool->links.v1) ? tool : nullptr;
}

Result<std::vector<ExistingProfileRef>> existing_profiles_for_app(
    std::span<const profiles::ToolDescriptor> tools, std::string_view app) {
  const profiles::ToolDescriptor* tool = link_target(tools, app);
  if (!tool) return Err("不支持的目标应用：" + std::string(app));
  std::vector<ExistingProfileRef> out;
  for (auto& p : tool->summaries()) out.push_back({std::move(p.id), std::move(p.name)});
  return out;
}

std::optional<DeepLinkConflict> build_deep_link_conflict(const std::vector<std::string>& existing,
                                                         std::string_view name,
                                                         const std::string& token) {
  // With "Work" stored, " Work " is trimmed to "Work" and conflicts, while "work" does not, since
  // the comparison is exact.
  const std::string wanted = foundation::trim(name);
  if (std::find(existing.begin(), existing.end(), wanted) == existing.end()) return std::nullopt;
  return DeepLinkConflict{wanted, foundation::unique_profile_name(existing, name), token};
}

void detect_v1_conflict(DeepLinkImportPayload& payload,
                        std::span<const profiles::ToolDescriptor> tools) {
  if (payload.source != kSourceV1 || payload.kind != "profile") return;
  auto existing = existing_profiles_for_app(tools, payload.app);
  if (!existing) {
    foundation::log_error("[deep-link] 读取现有配置失败：" + existing.error());
    return;
  }
  const auto name_it = payload.data.find("name");
  // A missing or non-string name becomes "", which can match only a profile stored with an empty
  // name.
  const std::string name =
      name_it != payload.data.end() && name_it->is_string() ? name_it->get<std::string>() : "";
  const auto match = std::find_if(existing->begin(), existing->end(),
                                  [&](const ExistingProfileRef& r) { return r.name == name; });
  if (match == existing->end()) return;
  // The confirmation is made only after a match, so a link without a clash creates none. It is
  // tied to the id of the first matching profile in store order.
  const std::string token =
      create_overwrite_confirmation(payload.app, match->id, name, payload.data);
  std::vector<std::string> names;
  names.reserve(existing->size());
  for (const auto& r : *existing) names.push_back(r.name);
  payload.conflict = build_deep_link_conflict(names, name, token);
}

void handle_deep_link(std::string_view link, std::span<const profiles::ToolDescriptor> tools,
                      const foundation::EventSink& events) {
  // Taken once, up front, so that the failure line and the success line both identify the link by
  // its log form.
  const std::string log_form = deep_link_log_form(link);
  auto payload = parse_deep_link(link, tools);
  if (!payload) {
    foundation::log_error("[deep-link] 解析失败（" + log_form + "）");
    foundation::OrderedJson error = foundation::OrderedJson::object();
    error["message"] = payload.error();
    foundation::emit_to(events, "deeplink-import-error", error);
    return;
  }
  detect_v1_conflict(*payload, tools);
  foundation::log_info("[deep-link] 解析成功：" + log_form + "（kind=" + payload->kind +
                       "，app=" + payload->app + "）");
  foundation::emit_to(events, "deeplink-import", preview_to_json(*payload));
}

}  // namespace lumenhold::deeplink
