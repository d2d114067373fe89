/*
 * Routes Claude Desktop's model-list and message requests to the upstreams of the installed
 * profiles. Installing a runtime maps the known model families to shared targets ahead of time,
 * then swaps the result in under a lock. A request takes one snapshot of that, passes the refusal
 * checks, and either gets the model list or looks for candidates: first the family table, then the
 * names kept from earlier requests, then a fresh mapping. The candidates go to the walk, which
 * tries them against the gateway's breakers and answers the client. The health report and the
 * manual reset work on the same runtime and breakers.
 */
#include "claude_proxy/desktop_gateway.h"

#include <algorithm>
#include <mutex>
#include <type_traits>

#include "claude_proxy/breaker.h"
#include "claude_proxy/health.h"
#include "claude_proxy/internal/candidate_walk.h"
#include "claude_proxy/internal/trimmed.h"
#include "claude_proxy/proxy_server.h"
#include "claude_proxy/relay.h"
#include "foundation/ascii.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "net/loopback_guard.h"

namespace lumenhold::claude_proxy {

using foundation::Json;

namespace {

constexpr std::string_view kModelsPath = "/claude-desktop/v1/models";
constexpr std::string_view kMessagesPath = "/claude-desktop/v1/messages";
constexpr std::string_view kNoRuntime = "Lumenhold 未启用 Claude Desktop Gateway 配置";

struct Family {
  std::string_view role;
  std::string_view id;
};
// A family's position here is also its index in Installed::family_routes, so install and
// serve_gateway_request depend on the same order. The ids must stay lower case, because
// names_family compares them with a lowered name.
constexpr Family kFamilies[] = {
    {"sonnet", "claude-sonnet-4-6"},
    {"opus", "claude-opus-4-6"},
    {"haiku", "claude-haiku-4-5-20251001"},
};
static_assert(std::size(kFamilies) ==
              std::extent_v<decltype(ClaudeDesktopGateway::Installed::family_routes)>);

// Matches the bare id or the id followed by '-', so "claude-opus-4-6-x" belongs to
// "claude-opus-4-6" but "claude-opus-4-60" does not. Case counts here: the caller lowers the name
// first.
bool names_family(std::string_view model, std::string_view family) {
  return model == family ||
         (model.size() > family.size() && model.substr(0, family.size()) == family &&
          model[family.size()] == '-');
}

// The family a trimmed model name names, as map_gateway_model reads it (its
// case ignored), or past the last.
std::size_t family_of(std::string_view model) {
  for (std::size_t i = 0; i < std::size(kFamilies); ++i) {
    const std::string_view id = kFamilies[i].id;
    // The length test comes first so that the '-' lookup stays inside the name. A name exactly as
    // long as the id needs no separator.
    if (model.size() < id.size() || (model.size() > id.size() && model[id.size()] != '-')) continue;
    if (foundation::equals_ignoring_ascii_case(model.substr(0, id.size()), id)) return i;
  }
  return std::size(kFamilies);
}

// 1 to 256 bytes once trimmed, no C0 or C1 control character.
bool valid_model_id(std::string_view trimmed) {
  if (trimmed.empty() || trimmed.size() > 256) return false;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would compare as negative and fail the test below,
    // which would refuse every non-ASCII name.
    const auto c = static_cast<unsigned char>(trimmed[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F)
      return false;
  }
  return true;
}

// Keeps the profile's URL, key and mode and replaces only the model, so candidates of one profile
// differ in nothing else.
ProxyTarget with_model(const GatewayProfile& profile, std::string model) {
  ProxyTarget t = gateway_target_for_profile(profile);
  t.model = std::move(model);
  return t;
}

// The first of the role's own field ("sonnet", "opus", "haiku"), `model_id`,
// `sonnet_model`, `opus_model`, `haiku_model` that is not blank, trimmed;
// nullopt for another role or when all are blank.
std::optional<std::string> gateway_role_model(const GatewayProfile& profile,
                                              std::string_view role) {
  // Only these three exact role names are known. With role "opus", blank opus_model and model_id,
  // and sonnet_model "m1", the result is "m1".
  const std::string* own = role == "sonnet"  ? &profile.sonnet_model
                           : role == "opus"  ? &profile.opus_model
                           : role == "haiku" ? &profile.haiku_model
                                             : nullptr;
  if (own == nullptr) return std::nullopt;
  // The role's own field comes up a second time in its fixed place, which changes nothing: it is
  // reached again only if it was blank.
  for (const std::string* field :
       {own, &profile.model_id, &profile.sonnet_model, &profile.opus_model, &profile.haiku_model}) {
    std::string trimmed = foundation::trim(*field);
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

// Nullopt means the profile cannot serve the role: map_gateway_model fails for the primary and
// leaves a failover out.
std::optional<ProxyTarget> route_for_role(const GatewayProfile& profile, std::string_view role) {
  auto model = gateway_role_model(profile, role);
  if (!model) return std::nullopt;
  return with_model(profile, std::move(*model));
}

void refuse(ProxyRequest& request, const GatewayRefusal& r) {
  anthropic_error_response(request, r.status, r.type, r.message);
}

}  // namespace

ProxyTarget gateway_target_for_profile(const GatewayProfile& profile) {
  // The comparison is case-sensitive, so " anthropic " selects Anthropic mode while "Anthropic"
  // selects OpenAI chat.
  const bool anthropic = foundation::trim(profile.api_format) == "anthropic";
  return ProxyTarget{profile.base_url, profile.api_key, profile.model_id,
                     anthropic ? UpstreamMode::kAnthropic : UpstreamMode::kOpenAiChat};
}

Result<ClaudeDesktopGatewayRuntime> build_gateway_runtime(
    GatewayProfile profile, std::string token, std::vector<GatewayProfile> failover_profiles) {
  if (!profile.gateway_mode) return Err("只有 Gateway 配置可以创建 Claude Desktop 本地运行态");
  ClaudeDesktopGatewayRuntime runtime;
  runtime.token = std::move(token);
  // The targets must be built before the profiles are moved into the runtime below, since they are
  // read from them. They carry the stored model_id; routing maps the profiles again for each
  // model, and the health report shows these targets.
  runtime.primary = gateway_target_for_profile(profile);
  for (const auto& p : failover_profiles)
    runtime.failovers.push_back(gateway_target_for_profile(p));
  runtime.profile = std::move(profile);
  runtime.failover_profiles = std::move(failover_profiles);
  return runtime;
}

Result<std::vector<ProxyTarget>> map_gateway_model(std::string_view requested,
                                                   const ClaudeDesktopGatewayRuntime& runtime) {
  // Matching and validation use the trimmed name, while a name outside the families is forwarded
  // exactly as requested.
  const std::string trimmed = foundation::trim(requested);
  const std::string lower = foundation::ascii_lower(trimmed);
  std::vector<ProxyTarget> out;
  for (const Family& f : kFamilies) {
    if (!names_family(lower, f.id)) continue;
    auto primary = route_for_role(runtime.profile, f.role);
    // A primary without a model for the role fails the whole mapping, even if a failover profile
    // could serve it. A failover without one is merely skipped.
    if (!primary) return Err("Claude Desktop 的 " + std::string(f.role) + " 模型没有可用映射");
    out.push_back(std::move(*primary));
    for (const auto& p : runtime.failover_profiles)
      if (auto t = route_for_role(p, f.role)) out.push_back(std::move(*t));
    return out;
  }
  if (!valid_model_id(trimmed))
    return Err("无效的 Claude Desktop 模型 ID: " + std::string(requested));
  // The primary is always the first candidate, because the walk treats index 0 as the primary and
  // later ones as failovers.
  out.push_back(with_model(runtime.profile, std::string(requested)));
  std::optional<std::string_view> hint;
  for (const Family& f : kFamilies)
    if (lower.find(f.role) != std::string::npos) {
      // The first role in table order wins: a name containing both "opus" and "sonnet" hints at
      // sonnet, wherever each stands in it.
      hint = f.role;
      break;
    }
  for (const auto& p : runtime.failover_profiles) {
    // Without a hint the failovers get the requested name unchanged. With one, such as "opus" from
    // "my-opus-x", each gets its own role model, and a profile that has none is left out.
    if (!hint) {
      out.push_back(with_model(p, std::string(requested)));
    } else if (auto t = route_for_role(p, *hint)) {
      out.push_back(std::move(*t));
    }
  }
  return out;
}

std::optional<GatewayRefusal> gateway_refusal(const ClaudeDesktopGatewayRuntime* runtime,
                                              std::string_view method, std::string_view path,
                                              std::optional<std::string_view> authorization) {
  // The order matters: the runtime must exist before its token is read, and the path is judged
  // only after the token, so a caller without the right token gets 401 for an unknown path too.
  if (!runtime) return GatewayRefusal{503, "api_error", std::string(kNoRuntime)};
  // An empty token or this literal counts as not configured, so presenting the same value is still
  // refused.
  if (runtime->token.empty() || runtime->token == "PROXY_MANAGED")
    return GatewayRefusal{401, "authentication_error", "Claude Desktop Gateway Token 未配置"};
  // Every program on this machine can reach loopback: no timing hints.
  const auto given = net::bearer_credentials(authorization);
  if (!given || !net::secret_matches(*given, runtime->token))
    return GatewayRefusal{401, "authentication_error", "Claude Desktop Gateway 鉴权失败"};
  if ((method == "GET" && path == kModelsPath) || (method == "POST" && path == kMessagesPath))
    return std::nullopt;
  return GatewayRefusal{404, "not_found_error", "未知路径：" + std::string(path)};
}

namespace {

// One model entry per id, in order, the ids as given.
Json gateway_model_entries(const std::vector<std::string>& ids) {
  Json entries = Json::array();
  for (const auto& id : ids) {
    Json e = Json::object();
    e["type"] = "model";
    e["id"] = id;
    e["display_name"] = id;
    e["created_at"] = "1970-01-01T00:00:00Z";
    // The limits are given as explicit nulls, so the keys are present in every entry.
    e["capabilities"] = nullptr;
    e["max_input_tokens"] = nullptr;
    e["max_tokens"] = nullptr;
    entries.push_back(std::move(e));
  }
  return entries;
}

// {"data","first_id","has_more","last_id"} of the active profile's models.
Json gateway_model_list(const ClaudeDesktopGatewayRuntime& runtime) {
  const GatewayProfile& p = runtime.profile;
  const std::vector<std::string> fields = {p.model_id, p.sonnet_model, p.opus_model, p.haiku_model};
  // available_models, when it has entries, replaces the four model fields entirely rather than
  // adding to them.
  const auto& source = p.available_models.empty() ? fields : p.available_models;
  std::vector<std::string> ids;
  for (const auto& text : source) {
    std::string id = foundation::trim(text);
    // Blank and invalid ids are dropped and a repeated id keeps its first place: "a", "", "b", "a"
    // gives a, b.
    if (valid_model_id(id) && std::find(ids.begin(), ids.end(), id) == ids.end())
      ids.push_back(std::move(id));
  }
  // Reached when no usable id was found, for instance when available_models holds only blanks. The
  // family ids are then offered for roles that have a model; if all four fields are blank too, the
  // list stays empty.
  if (ids.empty())
    for (const Family& f : kFamilies)
      if (gateway_role_model(p, f.role)) ids.emplace_back(f.id);
  Json list = Json::object();
  // An empty list has null as its first and last id.
  list["first_id"] = ids.empty() ? Json() : Json(ids.front());
  list["last_id"] = ids.empty() ? Json() : Json(ids.back());
  list["has_more"] = false;
  list["data"] = gateway_model_entries(ids);
  return list;
}

// The names a runtime keeps the candidates of, besides the families.
constexpr std::size_t kNamedRoutes = 16;

// The candidates kept for `model` (as sent), into `walk`; false when none are.
bool named_routes(const ClaudeDesktopGateway::Installed& installed, std::string_view model,
                  internal::CandidateList& walk) {
  std::lock_guard lock(installed.named_lock);
  for (const auto& [name, routes] : installed.named) {
    // Compared as sent, without trimming or lowering, because the mapping forwards the name as
    // sent: "x" and " x" are separate entries.
    if (name != model) continue;
    walk.reserve(routes.size());
    for (const auto& target : routes) walk.push_back({target, breaker_key_of(*target)});
    return true;
  }
  return false;
}

// A name's candidates depend on the name and the runtime alone.
void keep_named_routes(const ClaudeDesktopGateway::Installed& installed, std::string_view model,
                       std::vector<std::shared_ptr<const ProxyTarget>> routes) {
  std::lock_guard lock(installed.named_lock);
  // Nothing is evicted. Once the table is full, further names are mapped anew at each request.
  if (installed.named.size() >= kNamedRoutes) return;
  // Two first requests for one name may both miss and map it. The later result is dropped here,
  // and that request still walks its own equal targets.
  for (const auto& [name, kept] : installed.named)
    if (name == model) return;
  installed.named.emplace_back(std::string(model), std::move(routes));
}

// The proxy's health row with the masked key and the records of `gateway`.
Json gateway_health_row(const ClaudeDesktopGateway& gateway, const ProxyTarget& target,
                        std::string_view role) {
  Json row = breaker_health_row(gateway.breakers(), target, role);
  row["apiKey"] = mask_gateway_api_key(target.api_key);
  return row;
}

}  // namespace

void serve_gateway_request(ClaudeDesktopGateway& gateway, UpstreamClient& client,
                           std::shared_ptr<ProxyRequest> request, std::function<void()> finished) {
  // Serves only the replies given before the walk starts. From then on the walk owns the callback
  // and runs it when it ends.
  auto done = [&] {
    if (finished) finished();
  };
  // One runtime for the whole request: a later install changes nothing here.
  const auto installed = gateway.installed();
  // Points into the snapshot held by `installed`, so it stays valid for as long as that does.
  const ClaudeDesktopGatewayRuntime* runtime = installed ? &installed->runtime : nullptr;
  if (auto r = gateway_refusal(runtime, request->method(), request->path(),
                               request->header("authorization"))) {
    refuse(*request, *r);
    return done();
  }
  // The path alone is enough here, since gateway_refusal has let only GET through for it.
  if (request->path() == kModelsPath) {
    json_response(*request, 200, gateway_model_list(*runtime).dump());
    return done();
  }
  auto body = read_request_body(*request);
  if (!body) {
    refuse(*request, {400, "invalid_request_error", body.error()});
    return done();
  }
  const auto model = body->model();
  if (!model || internal::trimmed(*model).empty()) {
    refuse(*request, {400, "invalid_request_error", "请求缺少 model"});
    return done();
  }
  internal::CandidateList walk;
  // A family's candidates were mapped when the runtime was installed.
  const std::string_view wanted = internal::trimmed(*model);
  // The family is looked up by the trimmed name, the kept names by the name as sent.
  const std::size_t family = family_of(wanted);
  // An empty family row means the primary had no route at install. The request then falls through
  // to map_gateway_model, which produces the error text; failed mappings are never kept.
  if (family < std::size(kFamilies) && !installed->family_routes[family].empty()) {
    walk.reserve(installed->family_routes[family].size());
    for (const auto& target : installed->family_routes[family])
      walk.push_back({target, breaker_key_of(*target)});
  } else if (!named_routes(*installed, *model, walk)) {
    auto candidates = map_gateway_model(*model, *runtime);
    if (!candidates) {
      refuse(*request, {400, "invalid_request_error", candidates.error()});
      return done();
    }
    std::vector<std::shared_ptr<const ProxyTarget>> routes;
    routes.reserve(candidates->size());
    for (auto& target : *candidates)
      routes.push_back(std::make_shared<const ProxyTarget>(std::move(target)));
    // The walk must be filled before the routes are moved into the kept names. Both then share the
    // same targets.
    walk.reserve(routes.size());
    for (const auto& target : routes) walk.push_back({target, breaker_key_of(*target)});
    keep_named_routes(*installed, *model, std::move(routes));
  }
  // Request, body and callback are handed over here, so nothing after this may use them. The final
  // `true` marks a gateway walk, which logs less and counts an answered failure as a success for
  // the breaker.
  internal::walk_candidates(std::move(request), std::move(*body), std::move(walk),
                            {&gateway.breakers(), &client, "[claude-desktop-gateway]", true},
                            std::move(finished));
}

// The mapping is done before the lock is taken, so readers wait only for the pointer swap.
// Requests under way keep the snapshot they hold; with nullopt a null pointer is stored and later
// requests get 503.
void ClaudeDesktopGateway::install(std::optional<ClaudeDesktopGatewayRuntime> runtime) {
  std::shared_ptr<Installed> made;
  if (runtime) {
    made = std::make_shared<Installed>();
    made->runtime = std::move(*runtime);
    for (std::size_t i = 0; i < std::size(kFamilies); ++i) {
      auto mapped = map_gateway_model(kFamilies[i].id, made->runtime);
      // A family that the primary cannot serve does not fail the install; its row stays empty.
      if (!mapped) continue;
      for (auto& target : *mapped)
        made->family_routes[i].push_back(std::make_shared<const ProxyTarget>(std::move(target)));
    }
  }
  {
    std::lock_guard lock(lock_);
    installed_ = std::move(made);
  }
  reset_breakers();
}

std::shared_ptr<const ClaudeDesktopGateway::Installed> ClaudeDesktopGateway::installed() const {
  std::lock_guard lock(lock_);
  return installed_;
}

std::optional<ClaudeDesktopGatewayRuntime> ClaudeDesktopGateway::runtime() const {
  const auto shared = shared_runtime();
  if (!shared) return std::nullopt;
  return *shared;
}

std::shared_ptr<const ClaudeDesktopGatewayRuntime> ClaudeDesktopGateway::shared_runtime() const {
  auto made = installed();
  if (!made) return nullptr;
  // Shares ownership of the whole Installed while pointing at its runtime member, so the holder
  // keeps both alive without a copy.
  return {made, &made->runtime};
}

Json get_claude_desktop_gateway_health(const ProxyServer& proxy) {
  const ClaudeDesktopGateway& gateway = proxy.gateway();
  // One copy feeds the whole report, so `configured` and the rows describe the same install even
  // if another happens meanwhile.
  const auto runtime = gateway.runtime();
  Json health = Json::array();
  if (runtime) {
    health.push_back(gateway_health_row(gateway, runtime->primary, "primary"));
    for (const auto& t : runtime->failovers)
      health.push_back(gateway_health_row(gateway, t, "failover"));
  }
  Json out = Json::object();
  out["running"] = proxy.running();
  out["port"] = proxy.port();
  out["configured"] = runtime.has_value();
  out["health"] = std::move(health);
  out["failoverCount"] = gateway.breakers().failovers();
  return out;
}

void claude_desktop_gateway_reset_breaker(ProxyServer& proxy) {
  // Only the records are cleared; the installed runtime and its mapped routes stay.
  proxy.gateway().reset_breakers();
  foundation::log_info("[claude-desktop-gateway] 熔断器与健康统计已手动重置");
}

}  // namespace lumenhold::claude_proxy
