#include "codex_toolbox/state_store.h"

#include <unordered_set>

#include "codex_toolbox/mobile_defaults.h"
#include "foundation/api_keys.h"
#include "foundation/ascii.h"
#include "foundation/clock.h"
#include "foundation/ids.h"
#include "foundation/store_file.h"
#include "foundation/text.h"

namespace lumenhold::codex_toolbox {

namespace {

bool blank(std::string_view text) { return foundation::trim(text).empty(); }

void fill_blank(std::string& value, std::string fallback) {
  if (blank(value)) value = std::move(fallback);
}

void for_each_secret(ToolboxState& state, std::string (*pass)(std::string_view)) {
  for (MobileChannelBinding& card : state.mobile_channels) {
    card.app_secret = pass(card.app_secret);
    card.bot_token = pass(card.bot_token);
  }
}

std::string encrypt(std::string_view secret) { return foundation::encrypt_api_key(secret); }
std::string decrypt(std::string_view stored) {
  return foundation::decrypt_api_key(stored, "Codex 工具箱渠道密钥");
}

const foundation::TypedStore<ToolboxState>& store() {
  static const foundation::TypedStore<ToolboxState> instance(
      kToolboxStateFileName, parse_toolbox_state, toolbox_state_file_text,
      foundation::Secrecy::kSecret);
  return instance;
}

bool qr_is_fresh(const MobileChannelBinding& card) {
  const auto started = parse_qr_started_at(card.qr_started_at);
  if (!started) return false;
  const std::uint64_t now = foundation::now_millis();
  // A clock before 1970 reads 0: the age test passes.
  if (now == 0) return true;
  const unsigned __int128 age = *started >= now ? 0 : now - *started;
  return age <= kQrFreshnessMillis;
}

void expire_qr(MobileChannelBinding& card) {
  if (blank(card.qr_url) && blank(card.qr_data_url)) return;
  bool keep = true;
  std::string expired_status;
  if (card.channel == "wechat") {
    const std::string data_url = foundation::ascii_lower(foundation::trim(card.qr_data_url));
    keep = !blank(card.qr_device_code) && qr_is_fresh(card) &&
           !data_url.starts_with("data:image/svg+xml");
    expired_status = "微信二维码已失效，请重新生成";
  } else if (card.channel == "qq") {
    const std::string url = foundation::ascii_lower(foundation::trim(card.qr_url));
    const bool usable = foundation::trim(card.qr_data_url).starts_with("data:image/") ||
                        url.starts_with("http://") || url.starts_with("https://") ||
                        url.starts_with("mqqapi://") || url.starts_with("qqbot://");
    keep = usable && qr_is_fresh(card);
    expired_status = "QQ 二维码已失效，请重新绑定";
  }
  if (keep) return;
  card.qr_url.clear();
  card.qr_data_url.clear();
  card.qr_device_code.clear();
  card.qr_status = std::move(expired_status);
}

}  // namespace

std::optional<unsigned __int128> parse_qr_started_at(std::string_view started_at) {
  std::string text = foundation::trim(started_at);
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (!foundation::is_ascii_digits(digits)) return std::nullopt;
  unsigned __int128 value = 0;
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  for (char c : digits) {
    const unsigned d = static_cast<unsigned>(c - '0');
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::vector<CodexThreadRecord> visible_synced_threads(const ToolboxState& state) {
  std::unordered_set<std::string> trashed;
  for (const TrashedCodexThreadRecord& t : state.trashed_codex_threads) {
    if (!blank(t.id)) trashed.insert(t.id);
  }
  std::vector<CodexThreadRecord> out;
  for (const CodexThreadRecord& r : state.synced_codex_threads) {
    if (!trashed.contains(r.id)) out.push_back(r);
  }
  return out;
}

void sync_selected_mobile_thread(ToolboxState& state) {
  const std::vector<CodexThreadRecord> visible = visible_synced_threads(state);
  const CodexThreadRecord* selected = nullptr;
  for (const CodexThreadRecord& r : visible) {
    if (r.id == state.selected_mobile_thread_id) {
      selected = &r;
      break;
    }
  }
  if (!selected && !visible.empty()) selected = &visible.front();
  state.selected_mobile_thread_id = selected ? selected->id : "";
  state.mobile_remote.active_thread_id = selected ? selected->id : "";
  state.mobile_remote.active_thread_name = selected ? selected->thread_name : "";
}

ToolboxState normalize_toolbox_state(ToolboxState state) {
  state.plugin_marketplace_input = default_marketplace_source();

  RemoteDeviceState& remote = state.mobile_remote;
  if (blank(remote.discovery_token)) remote.discovery_token = foundation::new_uuid_v4();
  if (blank(remote.device_name)) remote.device_name = device_name();
  fill_blank(remote.mode, "platform_bot");
  fill_blank(remote.remote_control_backend_url, "http://127.0.0.1:3847");
  fill_blank(remote.remote_control_status, "未检测");
  remote.remote_control_preferred = true;
  fill_blank(remote.listen_addr, "platform");
  remote.local_ip = local_ip_address();

  for (const char* name : {"lark", "wechat", "qq"}) {
    bool present = false;
    for (const MobileChannelBinding& card : state.mobile_channels) present |= card.channel == name;
    if (!present) state.mobile_channels.push_back(new_mobile_channel_binding(name));
  }
  for (MobileChannelBinding& card : state.mobile_channels) {
    card.channel = normalize_channel_name(card.channel);
    if (blank(card.status))
      card.status = blank(card.thread_id) ? "未绑定" : "已绑定，等待开启平台连接";
    if (blank(card.base_url)) card.base_url = default_platform_base_url(card.channel);
    expire_qr(card);
  }

  std::unordered_set<std::string> seen;
  std::vector<TrashedCodexThreadRecord> trashed;
  for (TrashedCodexThreadRecord& t : state.trashed_codex_threads) {
    if (blank(t.id) || !seen.insert(t.id).second) continue;
    trashed.push_back(std::move(t));
  }
  state.trashed_codex_threads = std::move(trashed);

  sync_selected_mobile_thread(state);
  return state;
}

ToolboxState load_toolbox_state() {
  auto loaded = store().load();
  ToolboxState state =
      loaded.state == foundation::LoadState::kParsed ? std::move(loaded.value) : ToolboxState{};
  for_each_secret(state, decrypt);
  return normalize_toolbox_state(std::move(state));
}

Status save_toolbox_state(const ToolboxState& state) {
  ToolboxState on_disk = state;
  for_each_secret(on_disk, encrypt);
  Status saved = store().save(on_disk);
  if (!saved) return Err("原子替换状态文件失败: " + saved.error());
  return Ok();
}

Status update_toolbox_state(const std::function<Status(ToolboxState&)>& change) {
  auto lock = store().lock();
  ToolboxState state = load_toolbox_state();
  Status changed = change(state);
  if (!changed) return changed;
  return save_toolbox_state(state);
}

}  // namespace lumenhold::codex_toolbox
