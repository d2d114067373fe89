// The toolbox state document, `codex_toolbox_state.json`: the one file the
// Codex toolbox, smart control and the mobile remote share.
//
// This header fixes the records, their strict reader and their two written
// forms (the pretty file form and the compact form of command results). The
// store (state_store.h) is the only way to the file. Records are plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codex_toolbox/channel_card.h"
#include "codex_toolbox/threads.h"
#include "foundation/json.h"
#include "platform/result.h"

namespace lumenhold::codex_toolbox {

using foundation::OrderedJson;

struct RemoteDeviceState {
  bool enabled = false;
  std::string listen_addr = "0.0.0.0";
  std::uint16_t port = 38527;
  std::string discovery_token;
  std::string last_error;
  std::string last_started_at;
  std::string last_seen_at;
  std::string device_name;
  std::string local_ip;
  std::string mode = "platform_bot";
  std::string active_thread_id;
  std::string active_thread_name;
  bool remote_control_preferred = true;
  std::string remote_control_status = "未检测";
  std::string remote_control_backend_url = "http://127.0.0.1:3847";
  bool remote_control_connected = false;
  std::string remote_control_detail;

  bool operator==(const RemoteDeviceState&) const = default;
};

struct CodexSessionBinding {
  std::string channel;
  std::string thread_id;
  std::string thread_name;
  std::string session_file;
  std::string updated_at;
  std::string cwd;
  bool sync_enabled = false;
  std::string last_synced_at;
  std::string note;

  bool operator==(const CodexSessionBinding&) const = default;
};

struct CodexSessionSyncState {
  std::string last_synced_at;
  std::uint64_t total = 0;

  bool operator==(const CodexSessionSyncState&) const = default;
};

// A chat channel's card. Its credential fields are the map its channel's
// rules name (channel_card.h); every other member is the same for every
// channel.
struct MobileChannelBinding {
  std::string channel;
  std::string thread_id;
  std::string thread_name;
  std::string session_file;
  CardFields credentials;  // secrets plain in memory, "enc:v1:" on disk
  std::string user_id;     // the owner: the only sender taken
  std::string gateway_url;
  std::string qr_url;
  std::string qr_data_url;
  std::string qr_status;
  std::string qr_device_code;
  std::string qr_started_at;
  std::string launcher_url;
  bool enabled = false;
  bool listening = false;
  std::string status;
  std::string last_error;
  std::string credential_status;
  std::string last_checked_at;
  std::string updated_at;

  bool operator==(const MobileChannelBinding&) const = default;
};

struct ToolboxState {
  std::string plugin_marketplace_input;
  RemoteDeviceState mobile_remote;
  std::vector<CodexSessionBinding> session_bindings;
  std::vector<CodexThreadRecord> synced_codex_threads;
  std::vector<TrashedCodexThreadRecord> trashed_codex_threads;
  CodexSessionSyncState session_sync;
  std::vector<MobileChannelBinding> mobile_channels;
  std::string selected_mobile_thread_id;

  bool operator==(const ToolboxState&) const = default;
};

// The default remote record (what a missing `mobileRemote` reads as).
RemoteDeviceState default_remote_device_state();

// The first card whose `channel` is `channel` byte for byte (callers pass a
// normalised name); nullptr when there is none. Never creates a card.
MobileChannelBinding* find_channel_card(std::vector<MobileChannelBinding>& cards,
                                        std::string_view channel);
const MobileChannelBinding* find_channel_card(const std::vector<MobileChannelBinding>& cards,
                                              std::string_view channel);

// Copies of the cards as the page sees them: a non-empty secret field (one a
// kept channel marks secret) becomes "*", an empty one stays empty.
std::vector<MobileChannelBinding> mask_channel_secrets(
    const std::vector<MobileChannelBinding>& cards);

// The whole file text. Any fault anywhere (a missing required key, a value of
// the wrong type, null, a number out of range, a key given twice, text after
// the document) rejects the document: the reader's error text.
Result<ToolboxState> parse_toolbox_state(std::string_view text);

// Every key of every record, in document order. The file form is this pretty
// printed with two spaces; command results carry it compact.
OrderedJson to_json(const ToolboxState& state);
OrderedJson to_json(const RemoteDeviceState& remote);
OrderedJson to_json(const CodexSessionBinding& binding);
OrderedJson to_json(const CodexSessionSyncState& sync);
OrderedJson to_json(const MobileChannelBinding& card);

// The file text: pretty, two spaces, no line break at the end. Error: the
// serialiser's text (a string that is not UTF-8).
Result<std::string> toolbox_state_file_text(const ToolboxState& state);

}  // namespace lumenhold::codex_toolbox
