#include "claude/proxy_routing.h"

#include <mutex>
#include <optional>

#include "claude/status.h"
#include "claude_proxy/proxy_server.h"
#include "foundation/api_keys.h"
#include "foundation/app_paths.h"
#include "foundation/ascii.h"
#include "foundation/data_dir.h"
#include "foundation/files.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/store_file.h"
#include "foundation/text.h"
#include "profiles/store_notices.h"

namespace lumenhold::claude {

using claude_proxy::ProxyTarget;
using claude_proxy::UpstreamMode;

namespace {

constexpr const char* kCallerFileName = "claude_proxy_caller.json";

std::filesystem::path caller_file() { return foundation::data_dir() / kCallerFileName; }

// The proxy of the newest StoreFollower; held while it follows a save, so a
// follower does not end in the middle of one.
std::mutex& follower_mutex() {
  static std::mutex m;
  return m;
}
claude_proxy::ProxyServer* g_follower = nullptr;  // under follower_mutex()

const Profile* first_active_routed(const std::vector<Profile>& profiles) {
  for (const auto& p : profiles)
    if (p.is_active && profile_uses_proxy(p)) return &p;
  return nullptr;
}

struct RecordedKey {
  std::string key;                    // "" when there is none
  std::optional<std::string> damage;  // why a file that is there gives none
  // The bytes are the program's own and no good (not a file, not the record,
  // no key in it): kept aside and made again. Not so for a read the system
  // failed, nor a key this machine cannot decrypt yet (a slow keyring).
  bool remake = false;
};

// The caller key the last switch recorded.
RecordedKey recorded_caller_key() {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(caller_file(), ec);
  if (st.type() == std::filesystem::file_type::not_found) return {};
  auto damaged = [](std::string why, bool remake) {
    return RecordedKey{"", std::move(why), remake};
  };
  if (ec) return damaged("读取失败: " + foundation::os_error_text(ec), false);
  auto text = foundation::read_text_file(caller_file());
  if (!text)
    return damaged("读取失败: " + text.error(), st.type() != std::filesystem::file_type::regular);
  auto doc = foundation::parse_json(foundation::strip_utf8_bom(*text));
  if (!doc) return damaged("无法解析: " + doc.error(), true);
  if (!doc->is_object() || !doc->contains("apiKey") || !(*doc)["apiKey"].is_string())
    return damaged("无法解析: 缺少 apiKey", true);
  // A key that cannot be decrypted here stays in its stored form: none then.
  std::string key =
      foundation::decrypt_api_key((*doc)["apiKey"].get<std::string>(), kCallerFileName);
  if (foundation::is_encrypted_key_text(key)) return damaged("无法在本机解密", false);
  if (key.empty()) return damaged("apiKey 为空", true);
  return {std::move(key), std::nullopt, false};
}

// The key the last switch gave Claude Code, while its settings still point
// it at the proxy; "" otherwise.
std::string key_in_claude_settings() {
  auto root = foundation::read_json_config_object(foundation::claude_settings_path(), false);
  if (!root) return {};
  auto env = root->find("env");
  if (env == root->end() || !env->is_object()) return {};
  auto url = env->find(kBaseUrlVariable);
  if (url == env->end() || !url->is_string() || !is_proxy_loopback_url(url->get<std::string>()))
    return {};
  return env_map_api_key(*env);
}

// Only the log heard of it before: Claude Code's key from the last switch is
// lost until the next one, which the page says once.
void tell_damaged_caller_file(const std::string& damage) {
  const std::string shown = foundation::path_text(caller_file());
  foundation::log_warn("[claude-proxy] " + shown + " 无法读取（" + damage + "），已忽略");
  profiles::post_store_notice(
      kProfilesFileName,
      {"本地代理记录的 Claude Code 密钥文件 " + shown + " 已损坏（" + damage +
           "），已忽略：若上次切换后改过当前配置的 API Key，本地代理会拒绝 Claude Code（401），"
           "重新切换一次该配置即可恢复",
       "The file where the local proxy keeps Claude Code's key, " + shown + ", is damaged (" +
           damage +
           ") and was ignored: if the current profile's API key was edited since the last "
           "switch, the proxy refuses Claude Code (401) until you switch to that profile again"});
}

Status write_caller_file(const std::string& key) {
  foundation::Json doc = foundation::Json::object();
  auto sealed = foundation::encrypt_api_key(key);
  if (!sealed) return std::move(sealed).take_error();
  doc["apiKey"] = std::move(*sealed);
  return foundation::write_file_atomic(caller_file(), doc.dump(2), foundation::Secrecy::kSecret);
}

// A damaged record made again from what Claude Code holds: the damaged
// bytes kept aside first, and the page told once. The key; "" when it
// could not be made again (then told as before).
std::string remake_caller_file(const std::string& damage) {
  const std::string key = key_in_claude_settings();
  if (key.empty()) {
    tell_damaged_caller_file(damage);
    return {};
  }
  auto aside = foundation::move_aside_unreadable(caller_file());
  if (!aside) {
    tell_damaged_caller_file(damage + "；" + aside.error());
    return {};
  }
  if (Status written = write_caller_file(key); !written) {
    tell_damaged_caller_file(damage + "；重新生成失败: " + written.error());
    return {};
  }
  const std::string shown = foundation::path_text(caller_file());
  const std::string kept = foundation::path_text(*aside);
  foundation::log_warn("[claude-proxy] " + shown + " 已损坏（" + damage + "），已另存为 " + kept +
                       "，并按 Claude Code 当前的设置重新生成");
  profiles::post_store_notice(
      kProfilesFileName,
      {"本地代理记录的 Claude Code 密钥文件 " + shown + " 已损坏（" + damage +
           "），原文件已另存为 " + kept + "，已按 Claude Code 当前设置中的密钥重新生成",
       "The file where the local proxy keeps Claude Code's key, " + shown + ", was damaged (" +
           damage + "); the original was saved as " + kept +
           " and the file was made again from the key in Claude Code's settings"});
  return key;
}

// After a store save: while `proxy` has a primary, it forwards with the
// current key, base URL and model of the first active routed profile (an
// edit of the profile in use takes effect at once, without a switch).
void follow_active_route(const std::vector<Profile>& profiles, claude_proxy::ProxyServer& proxy) {
  const Profile* routed = first_active_routed(profiles);
  const auto current = proxy.upstreams().current_upstream();
  if (routed == nullptr || !current) return;
  ProxyTarget target = proxy_target_for_profile(*routed);
  if (target == *current) return;
  const UpstreamMode mode = target.mode;
  proxy.upstreams().set_upstream_with_mode(std::move(target), mode);
  foundation::log_info("[claude-proxy] 当前配置 " + routed->name + " 已修改，转发至 " +
                       routed->base_url);
}

}  // namespace

bool profile_uses_proxy(const Profile& p) {
  return p.api_format == "openai_chat" || p.proxy_takeover;
}

ProxyTarget proxy_target_for_profile(const Profile& p) {
  ProxyTarget t;
  t.base_url = p.base_url;
  t.api_key = p.api_key;
  t.model = p.model_id;
  t.mode = foundation::trim(p.api_format) == "anthropic" ? UpstreamMode::kAnthropic
                                                         : UpstreamMode::kOpenAiChat;
  return t;
}

std::string proxy_base_url() {
  return "http://127.0.0.1:" + std::to_string(claude_proxy::claude_proxy_port());
}

std::string effective_base_url(const Profile& p) {
  return profile_uses_proxy(p) ? proxy_base_url() : p.base_url;
}

void sync_failover_pool(const std::vector<Profile>& profiles, claude_proxy::ProxyServer& proxy) {
  const Profile* active = nullptr;
  for (const auto& p : profiles) {
    if (p.is_active) {
      active = &p;
      break;
    }
  }
  std::vector<ProxyTarget> pool;
  if (active != nullptr && profile_uses_proxy(*active)) {
    for (const auto& p : profiles) {
      if (p.id != active->id && p.proxy_failover && !foundation::trim(p.base_url).empty())
        pool.push_back(proxy_target_for_profile(p));
    }
  }
  if (pool == proxy.upstreams().failover_targets()) return;
  foundation::log_info("[claude-proxy] 故障转移备用池已同步：" + std::to_string(pool.size()) +
                       " 个备用上游");
  proxy.upstreams().set_failover_targets(std::move(pool));
}

StoreFollower::StoreFollower(claude_proxy::ProxyServer& proxy) {
  std::lock_guard lock(follower_mutex());
  previous_ = g_follower;
  g_follower = &proxy;
}

StoreFollower::~StoreFollower() {
  std::lock_guard lock(follower_mutex());
  g_follower = previous_;
}

void follow_store_save(const std::vector<Profile>& profiles) {
  std::lock_guard lock(follower_mutex());
  if (g_follower == nullptr) return;
  sync_failover_pool(profiles, *g_follower);
  follow_active_route(profiles, *g_follower);
}

void remember_proxy_caller_key(const std::string& key, claude_proxy::ProxyServer& proxy) {
  proxy.upstreams().set_caller_key(key);
  Status saved = Ok();
  if (key.empty()) {
    std::error_code ec;
    std::filesystem::remove(caller_file(), ec);
    if (ec) saved = Err(foundation::os_error_text(ec));
  } else {
    saved = write_caller_file(key);
  }
  if (!saved)
    foundation::log_warn("[claude-proxy] 保存 " + std::string(kCallerFileName) + " 失败：" +
                         saved.error());
}

void restore_proxy_routes(const std::vector<Profile>& profiles, claude_proxy::ProxyServer& proxy) {
  const Profile* routed = first_active_routed(profiles);
  if (routed == nullptr) return;
  RecordedKey recorded = recorded_caller_key();
  if (recorded.damage && recorded.remake)
    recorded.key = remake_caller_file(*recorded.damage);
  else if (recorded.damage)
    tell_damaged_caller_file(*recorded.damage);
  proxy.upstreams().set_caller_key(std::move(recorded.key));
  ProxyTarget target = proxy_target_for_profile(*routed);
  const UpstreamMode mode = target.mode;
  proxy.upstreams().set_upstream_with_mode(std::move(target), mode);
  if (Status started = proxy.start(); !started)
    foundation::log_error("[claude-proxy] 启动恢复失败：" + started.error());
  else
    foundation::log_info("[claude-proxy] 启动恢复：" + routed->name + " → " + routed->base_url);
  sync_failover_pool(profiles, proxy);
}

void restore_proxy_on_startup(claude_proxy::ProxyServer& proxy) {
  restore_proxy_routes(load_claude_profiles().profiles, proxy);
}

bool is_proxy_loopback_url(std::string_view url) {
  const std::string u = foundation::ascii_lower(foundation::trim(url));
  std::string_view rest(u);
  std::uint16_t default_port;
  if (rest.rfind("http://", 0) == 0) {
    rest.remove_prefix(7);
    default_port = 80;
  } else if (rest.rfind("https://", 0) == 0) {
    rest.remove_prefix(8);
    default_port = 443;
  } else {
    return false;
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest, port;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  const bool loopback =
      host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0 || host == "0.0.0.0";
  if (!loopback) return false;
  unsigned long n = default_port;
  if (!port.empty()) {
    if (port.size() > 5 || foundation::take_ascii_digits(port).size() != port.size()) return false;
    n = std::stoul(std::string(port));
  }
  return n == claude_proxy::claude_proxy_port();
}

}  // namespace lumenhold::claude
