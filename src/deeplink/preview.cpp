#include "deeplink/preview.h"

#include <algorithm>

#include "claude/profile_store.h"
#include "codex/profile_store.h"
#include "deeplink/confirmations.h"
#include "foundation/events.h"
#include "foundation/log.h"
#include "foundation/profile_names.h"
#include "foundation/text.h"
#include "gemini/profile_store.h"
#include "grok/profile_store.h"

namespace lumenhold::deeplink {

namespace {

template <class Data>
std::vector<ExistingProfileRef> refs_of(const Data& data) {
  std::vector<ExistingProfileRef> out;
  out.reserve(data.profiles.size());
  for (const auto& p : data.profiles) out.push_back({p.id, p.name});
  return out;
}

}  // namespace

Result<std::vector<ExistingProfileRef>> existing_profiles_for_app(std::string_view app) {
  if (app == "claude") return refs_of(claude::claude_store().load_read_only());
  if (app == "codex") return refs_of(codex::codex_store().load_read_only());
  if (app == "gemini") return refs_of(gemini::gemini_store().load_read_only());
  if (app == "grok") return refs_of(grok::grok_store().load_read_only());
  return Err("不支持的目标应用：" + std::string(app));
}

std::optional<DeepLinkConflict> build_deep_link_conflict(const std::vector<std::string>& existing,
                                                         std::string_view name,
                                                         const std::string& token) {
  const std::string wanted = foundation::trim(name);
  if (std::find(existing.begin(), existing.end(), wanted) == existing.end()) return std::nullopt;
  return DeepLinkConflict{wanted, foundation::unique_profile_name(existing, name), token};
}

void detect_v1_conflict(DeepLinkImportPayload& payload) {
  if (payload.source != kSourceV1 || payload.kind != "profile") return;
  auto existing = existing_profiles_for_app(payload.app);
  if (!existing) {
    foundation::log_error("[deep-link] 读取现有配置失败：" + existing.error());
    return;
  }
  const auto name_it = payload.data.find("name");
  const std::string name =
      name_it != payload.data.end() && name_it->is_string() ? name_it->get<std::string>() : "";
  const auto match = std::find_if(existing->begin(), existing->end(),
                                  [&](const ExistingProfileRef& r) { return r.name == name; });
  if (match == existing->end()) return;
  const std::string token = create_overwrite_confirmation(payload.app, match->id, name, payload.data);
  std::vector<std::string> names;
  names.reserve(existing->size());
  for (const auto& r : *existing) names.push_back(r.name);
  payload.conflict = build_deep_link_conflict(names, name, token);
}

void handle_deep_link(std::string_view link) {
  const std::string log_form = deep_link_log_form(link);
  auto payload = parse_deep_link(link);
  if (!payload) {
    foundation::log_error("[deep-link] 解析失败（" + log_form + "）");
    foundation::OrderedJson error = foundation::OrderedJson::object();
    error["message"] = payload.error();
    foundation::emit_event("deeplink-import-error", error);
    return;
  }
  detect_v1_conflict(*payload);
  foundation::log_info("[deep-link] 解析成功：" + log_form + "（kind=" + payload->kind +
                       "，app=" + payload->app + "）");
  foundation::emit_event("deeplink-import", preview_to_json(*payload));
}

}  // namespace lumenhold::deeplink
