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

// The card's members in the file's order. The credential fields sit where
// the file has always carried them (a slot with neither member); a field
// that only a newer channel names follows `updatedAt`.
struct CardSlot {
  const char* key;
  std::string MobileChannelBinding::*text = nullptr;
  bool MobileChannelBinding::*flag = nullptr;
};
using C = MobileChannelBinding;
const CardSlot kCardSlots[] = {
    {"channel", &C::channel},
    {"threadId", &C::thread_id},
    {"threadName", &C::thread_name},
    {"sessionFile", &C::session_file},
    {"appId"},
    {"appSecret"},
    {"botToken"},
    {"accountId"},
    {"baseUrl"},
    {"userId", &C::user_id},
    {"botOpenId"},
    {"gatewayUrl", &C::gateway_url},
    {"qrUrl", &C::qr_url},
    {"qrDataUrl", &C::qr_data_url},
    {"qrStatus", &C::qr_status},
    {"qrDeviceCode", &C::qr_device_code},
    {"qrStartedAt", &C::qr_started_at},
    {"launcherUrl", &C::launcher_url},
    {"enabled", nullptr, &C::enabled},
    {"listening", nullptr, &C::listening},
    {"status", &C::status},
    {"lastError", &C::last_error},
    {"credentialStatus", &C::credential_status},
    {"lastCheckedAt", &C::last_checked_at},
    {"updatedAt", &C::updated_at},
};

// The credential fields of kept channels that have no slot, in their order.
std::vector<std::string> unslotted_card_fields() {
  std::vector<std::string> out;
  for (const std::string& key : card_field_keys(nullptr)) {
    bool slotted = false;
    for (const CardSlot& slot : kCardSlots) slotted |= key == slot.key;
    if (!slotted) out.push_back(key);
  }
  return out;
}

Result<MobileChannelBinding> card_from_json(const OrderedJson& value) {
  RecordReader r(value, "struct MobileChannelBinding", true);
  MobileChannelBinding out;
  for (const CardSlot& slot : kCardSlots) {
    if (slot.text) {
      out.*slot.text = r.text_or(slot.key, "");
    } else if (slot.flag) {
      out.*slot.flag = r.boolean_or(slot.key, false);
    } else {
      out.credentials.set(slot.key, r.text_or(slot.key, ""));
    }
  }
  for (const std::string& key : unslotted_card_fields())
    out.credentials.set(key, r.text_or(key.c_str(), ""));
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
  const std::vector<std::string> secrets = secret_card_fields();
  for (MobileChannelBinding& card : out) {
    for (const std::string& key : secrets) {
      if (!card.credentials.get(key).empty()) card.credentials.set(key, "*");
    }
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
  for (const CardSlot& slot : kCardSlots) {
    if (slot.text) {
      j[slot.key] = c.*slot.text;
    } else if (slot.flag) {
      j[slot.key] = c.*slot.flag;
    } else {
      j[slot.key] = c.credentials.get(slot.key);
    }
  }
  for (const std::string& key : unslotted_card_fields()) j[key] = c.credentials.get(key);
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
