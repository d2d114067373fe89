#include "codex_toolbox/state.h"

#include <limits>

#include "codex_toolbox/internal/json_path.h"
#include "foundation/record.h"

namespace lumenhold::codex_toolbox {

using foundation::RecordReader;

namespace {

// A whole number within [0, max]; null, a sign or a fraction fail.
std::uint64_t unsigned_member(RecordReader& r, const OrderedJson* v, std::uint64_t max,
                              std::uint64_t fallback, std::string_view expectation) {
  if (!v) return fallback;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= max) return v->get<std::uint64_t>();
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    r.fail("invalid value: integer `" + v->dump() + "`, expected " + std::string(expectation));
  } else if (v->is_number_unsigned()) {
    r.fail("invalid value: integer `" + v->dump() + "`, expected " + std::string(expectation));
  } else {
    r.fail_type(*v, expectation);
  }
  return fallback;
}

Result<RemoteDeviceState> remote_from_json(const OrderedJson& value) {
  RecordReader r(value, "struct RemoteDeviceState", true);
  RemoteDeviceState out;
  out.enabled = r.boolean("enabled");
  out.listen_addr = r.text("listenAddr");
  out.port =
      static_cast<std::uint16_t>(unsigned_member(r, r.required_member("port"), 65535, 0, "u16"));
  out.discovery_token = r.text("discoveryToken");
  out.last_error = r.text("lastError");
  out.last_started_at = r.text("lastStartedAt");
  out.last_seen_at = r.text("lastSeenAt");
  out.device_name = r.text("deviceName");
  out.local_ip = r.text("localIp");
  // Absent optional members read empty or false, not as the defaults.
  out.mode = r.text_or("mode", "");
  out.active_thread_id = r.text_or("activeThreadId", "");
  out.active_thread_name = r.text_or("activeThreadName", "");
  out.remote_control_preferred = r.boolean_or("remoteControlPreferred", false);
  out.remote_control_status = r.text_or("remoteControlStatus", "");
  out.remote_control_backend_url = r.text_or("remoteControlBackendUrl", "");
  out.remote_control_connected = r.boolean_or("remoteControlConnected", false);
  out.remote_control_detail = r.text_or("remoteControlDetail", "");
  r.finish();
  if (!r.ok()) return r.status().take_error();
  return out;
}

Result<CodexSessionBinding> binding_from_json(const OrderedJson& value) {
  RecordReader r(value, "struct CodexSessionBinding", true);
  CodexSessionBinding out;
  out.channel = r.text("channel");
  out.thread_id = r.text("threadId");
  out.thread_name = r.text("threadName");
  out.session_file = r.text("sessionFile");
  out.updated_at = r.text("updatedAt");
  out.cwd = r.text("cwd");
  out.sync_enabled = r.boolean("syncEnabled");
  out.last_synced_at = r.text("lastSyncedAt");
  out.note = r.text("note");
  r.finish();
  if (!r.ok()) return r.status().take_error();
  return out;
}

Result<CodexSessionSyncState> sync_from_json(const OrderedJson& value) {
  RecordReader r(value, "struct CodexSessionSyncState", true);
  CodexSessionSyncState out;
  out.last_synced_at = r.text("lastSyncedAt");
  out.total = unsigned_member(r, r.required_member("total"),
                              std::numeric_limits<std::uint64_t>::max(), 0, "u64");
  r.finish();
  if (!r.ok()) return r.status().take_error();
  return out;
}

Result<MobileChannelBinding> card_from_json(const OrderedJson& value) {
  RecordReader r(value, "struct MobileChannelBinding", true);
  MobileChannelBinding out;
  out.channel = r.text_or("channel", "");
  out.thread_id = r.text_or("threadId", "");
  out.thread_name = r.text_or("threadName", "");
  out.session_file = r.text_or("sessionFile", "");
  out.app_id = r.text_or("appId", "");
  out.app_secret = r.text_or("appSecret", "");
  out.bot_token = r.text_or("botToken", "");
  out.account_id = r.text_or("accountId", "");
  out.base_url = r.text_or("baseUrl", "");
  out.user_id = r.text_or("userId", "");
  out.bot_open_id = r.text_or("botOpenId", "");
  out.gateway_url = r.text_or("gatewayUrl", "");
  out.qr_url = r.text_or("qrUrl", "");
  out.qr_data_url = r.text_or("qrDataUrl", "");
  out.qr_status = r.text_or("qrStatus", "");
  out.qr_device_code = r.text_or("qrDeviceCode", "");
  out.qr_started_at = r.text_or("qrStartedAt", "");
  out.launcher_url = r.text_or("launcherUrl", "");
  out.enabled = r.boolean_or("enabled", false);
  out.listening = r.boolean_or("listening", false);
  out.status = r.text_or("status", "");
  out.last_error = r.text_or("lastError", "");
  out.credential_status = r.text_or("credentialStatus", "");
  out.last_checked_at = r.text_or("lastCheckedAt", "");
  out.updated_at = r.text_or("updatedAt", "");
  r.finish();
  if (!r.ok()) return r.status().take_error();
  return out;
}

// Reads a list member with the element reader; the first failure sticks.
template <class T, class ReadOne>
std::vector<T> list_member(RecordReader& r, const char* key, ReadOne read_one) {
  std::vector<T> out;
  const OrderedJson* v = r.member(key);
  if (!v) return out;
  if (!v->is_array()) {
    r.fail_type(*v, "a sequence");
    return out;
  }
  for (const OrderedJson& item : *v) {
    auto one = read_one(item);
    if (!one) {
      r.fail(one.error());
      return out;
    }
    out.push_back(std::move(one).value());
  }
  return out;
}

template <class T, class ReadOne>
T record_member(RecordReader& r, const char* key, T fallback, ReadOne read_one) {
  const OrderedJson* v = r.member(key);
  if (!v) return fallback;
  auto one = read_one(*v);
  if (!one) {
    r.fail(one.error());
    return fallback;
  }
  return std::move(one).value();
}

}  // namespace

RemoteDeviceState default_remote_device_state() { return RemoteDeviceState{}; }

MobileChannelBinding* find_channel_card(std::vector<MobileChannelBinding>& cards,
                                        std::string_view channel) {
  for (MobileChannelBinding& card : cards) {
    if (card.channel == channel) return &card;
  }
  return nullptr;
}

const MobileChannelBinding* find_channel_card(const std::vector<MobileChannelBinding>& cards,
                                              std::string_view channel) {
  for (const MobileChannelBinding& card : cards) {
    if (card.channel == channel) return &card;
  }
  return nullptr;
}

std::vector<MobileChannelBinding> mask_channel_secrets(
    const std::vector<MobileChannelBinding>& cards) {
  std::vector<MobileChannelBinding> out = cards;
  for (MobileChannelBinding& card : out) {
    if (!card.app_secret.empty()) card.app_secret = "*";
    if (!card.bot_token.empty()) card.bot_token = "*";
  }
  return out;
}

Result<ToolboxState> parse_toolbox_state(std::string_view text) {
  auto doc = foundation::parse_record_json(text);
  if (!doc) return std::move(doc).take_error();
  RecordReader r(*doc, "struct ToolboxState", true);
  ToolboxState out;
  out.plugin_marketplace_input = r.text_or("pluginMarketplaceInput", "");
  out.mobile_remote =
      record_member(r, "mobileRemote", default_remote_device_state(), remote_from_json);
  out.session_bindings = list_member<CodexSessionBinding>(r, "sessionBindings", binding_from_json);
  out.synced_codex_threads =
      list_member<CodexThreadRecord>(r, "syncedCodexThreads", thread_record_from_json);
  out.trashed_codex_threads =
      list_member<TrashedCodexThreadRecord>(r, "trashedCodexThreads", trashed_record_from_json);
  out.session_sync = record_member(r, "sessionSync", CodexSessionSyncState{}, sync_from_json);
  out.mobile_channels = list_member<MobileChannelBinding>(r, "mobileChannels", card_from_json);
  out.selected_mobile_thread_id = r.text_or("selectedMobileThreadId", "");
  r.finish();
  if (!r.ok()) return r.status().take_error();
  return out;
}

OrderedJson to_json(const RemoteDeviceState& m) {
  OrderedJson j = OrderedJson::object();
  j["enabled"] = m.enabled;
  j["listenAddr"] = m.listen_addr;
  j["port"] = m.port;
  j["discoveryToken"] = m.discovery_token;
  j["lastError"] = m.last_error;
  j["lastStartedAt"] = m.last_started_at;
  j["lastSeenAt"] = m.last_seen_at;
  j["deviceName"] = m.device_name;
  j["localIp"] = m.local_ip;
  j["mode"] = m.mode;
  j["activeThreadId"] = m.active_thread_id;
  j["activeThreadName"] = m.active_thread_name;
  j["remoteControlPreferred"] = m.remote_control_preferred;
  j["remoteControlStatus"] = m.remote_control_status;
  j["remoteControlBackendUrl"] = m.remote_control_backend_url;
  j["remoteControlConnected"] = m.remote_control_connected;
  j["remoteControlDetail"] = m.remote_control_detail;
  return j;
}

OrderedJson to_json(const CodexSessionBinding& b) {
  OrderedJson j = OrderedJson::object();
  j["channel"] = b.channel;
  j["threadId"] = b.thread_id;
  j["threadName"] = b.thread_name;
  j["sessionFile"] = b.session_file;
  j["updatedAt"] = b.updated_at;
  j["cwd"] = b.cwd;
  j["syncEnabled"] = b.sync_enabled;
  j["lastSyncedAt"] = b.last_synced_at;
  j["note"] = b.note;
  return j;
}

OrderedJson to_json(const CodexSessionSyncState& s) {
  OrderedJson j = OrderedJson::object();
  j["lastSyncedAt"] = s.last_synced_at;
  j["total"] = s.total;
  return j;
}

OrderedJson to_json(const MobileChannelBinding& c) {
  OrderedJson j = OrderedJson::object();
  j["channel"] = c.channel;
  j["threadId"] = c.thread_id;
  j["threadName"] = c.thread_name;
  j["sessionFile"] = c.session_file;
  j["appId"] = c.app_id;
  j["appSecret"] = c.app_secret;
  j["botToken"] = c.bot_token;
  j["accountId"] = c.account_id;
  j["baseUrl"] = c.base_url;
  j["userId"] = c.user_id;
  j["botOpenId"] = c.bot_open_id;
  j["gatewayUrl"] = c.gateway_url;
  j["qrUrl"] = c.qr_url;
  j["qrDataUrl"] = c.qr_data_url;
  j["qrStatus"] = c.qr_status;
  j["qrDeviceCode"] = c.qr_device_code;
  j["qrStartedAt"] = c.qr_started_at;
  j["launcherUrl"] = c.launcher_url;
  j["enabled"] = c.enabled;
  j["listening"] = c.listening;
  j["status"] = c.status;
  j["lastError"] = c.last_error;
  j["credentialStatus"] = c.credential_status;
  j["lastCheckedAt"] = c.last_checked_at;
  j["updatedAt"] = c.updated_at;
  return j;
}

OrderedJson to_json(const ToolboxState& s) {
  OrderedJson j = OrderedJson::object();
  j["pluginMarketplaceInput"] = s.plugin_marketplace_input;
  j["mobileRemote"] = to_json(s.mobile_remote);
  j["sessionBindings"] = internal::list_json(s.session_bindings);
  j["syncedCodexThreads"] = internal::list_json(s.synced_codex_threads);
  j["trashedCodexThreads"] = internal::list_json(s.trashed_codex_threads);
  j["sessionSync"] = to_json(s.session_sync);
  j["mobileChannels"] = internal::list_json(s.mobile_channels);
  j["selectedMobileThreadId"] = s.selected_mobile_thread_id;
  return j;
}

Result<std::string> toolbox_state_file_text(const ToolboxState& state) {
  return foundation::to_pretty_json(to_json(state));
}

}  // namespace lumenhold::codex_toolbox
