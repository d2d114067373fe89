/*
 * Maps the toolbox state records to and from JSON. Each record has a table of fields that serves
 * both directions, and the state's table nests the tables of the records inside it, so a field
 * added to a table is read and written from then on. parse_toolbox_state goes from text to a JSON
 * document and then through the state table; toolbox_state_file_text goes the other way. The
 * credential fields are the exception to plain members: they live in a map on the card, and their
 * list depends on the kept channels. Finding and masking cards work on the records alone.
 */
#include "codex_toolbox/state.h"

#include "codex_toolbox/internal/record_tables.h"

namespace lumenhold::codex_toolbox {

using foundation::Field;
using foundation::flag_or;
using foundation::list_of;
using foundation::record_or;
using foundation::RecordReader;
using foundation::required_flag;
using foundation::required_text;
using foundation::required_u16;
using foundation::required_u64;
using foundation::text_or;
using internal::Table;

namespace internal {

namespace {

using C = MobileChannelBinding;

// A credential field of the card, kept in its map under its JSON name.
Field<C> credential(std::string key) {
  // Built by hand because there is no struct member to point at; the key serves as the JSON name
  // and as the map key alike.
  Field<C> f;
  f.json_name = key;
  f.expectation = "a string";
  // The lambdas hold their own copy of the key, since the field outlives this call. An absent key
  // is stored as "", so reading a card sets each credential in its table.
  f.read = [key](RecordReader& r, C& card) {
    card.credentials.set(key, r.text_or(key.c_str(), ""));
  };
  // An unset credential is written too, so that the card has the same keys whichever channel it
  // belongs to.
  f.write = [key](const C& card) { return OrderedJson(card.credentials.get(key)); };
  return f;
}

}  // namespace

const Table<RemoteDeviceState>& remote_table() {
  using R = RemoteDeviceState;
  // The table mixes two rules: the required fields reject the document when they are missing,
  // while the optional ones take the fallback given here. A new field should be optional, or files
  // saved before it existed no longer parse.
  static const Table<R> table{
      "struct RemoteDeviceState",
      {
          required_flag("enabled", &R::enabled),
          required_text("listenAddr", &R::listen_addr),
          required_u16("port", &R::port),
          required_text("discoveryToken", &R::discovery_token),
          required_text("lastError", &R::last_error),
          required_text("lastStartedAt", &R::last_started_at),
          required_text("lastSeenAt", &R::last_seen_at),
          required_text("deviceName", &R::device_name),
          required_text("localIp", &R::local_ip),
          // Absent optional members read empty or false, not as the defaults.
          text_or("mode", &R::mode, ""),
          text_or("activeThreadId", &R::active_thread_id, ""),
          text_or("activeThreadName", &R::active_thread_name, ""),
          flag_or("remoteControlPreferred", &R::remote_control_preferred, false),
          text_or("remoteControlStatus", &R::remote_control_status, ""),
          text_or("remoteControlBackendUrl", &R::remote_control_backend_url, ""),
          flag_or("remoteControlConnected", &R::remote_control_connected, false),
          text_or("remoteControlDetail", &R::remote_control_detail, ""),
      },
      true};
  return table;
}

const Table<CodexSessionBinding>& binding_table() {
  using B = CodexSessionBinding;
  // Each member is required, so a binding that lacks one, even an empty note, makes the whole
  // state document unreadable.
  static const Table<B> table{"struct CodexSessionBinding",
                              {
                                  required_text("channel", &B::channel),
                                  required_text("threadId", &B::thread_id),
                                  required_text("threadName", &B::thread_name),
                                  required_text("sessionFile", &B::session_file),
                                  required_text("updatedAt", &B::updated_at),
                                  required_text("cwd", &B::cwd),
                                  required_flag("syncEnabled", &B::sync_enabled),
                                  required_text("lastSyncedAt", &B::last_synced_at),
                                  required_text("note", &B::note),
                              },
                              true};
  return table;
}

const Table<CodexSessionSyncState>& sync_table() {
  using S = CodexSessionSyncState;
  // Both members are required once `sessionSync` is there; leaving out the whole record is allowed
  // by the state table, which then supplies an empty one.
  static const Table<S> table{
      "struct CodexSessionSyncState",
      {required_text("lastSyncedAt", &S::last_synced_at), required_u64("total", &S::total)},
      true};
  return table;
}

// The card's members in the file's order: every one may be absent. The
// credential fields sit where the file has always carried them; a field
// that only a newer channel names follows `updatedAt`.
Table<MobileChannelBinding> card_table() {
  // Returned by value and built at each call, unlike the static tables above, because the fields
  // appended at the end come from the channel rules.
  Table<C> table{"struct MobileChannelBinding",
                 {
                     text_or("channel", &C::channel, ""),
                     text_or("threadId", &C::thread_id, ""),
                     text_or("threadName", &C::thread_name, ""),
                     text_or("sessionFile", &C::session_file, ""),
                     credential("appId"),
                     credential("appSecret"),
                     credential("botToken"),
                     credential("accountId"),
                     credential("baseUrl"),
                     text_or("userId", &C::user_id, ""),
                     credential("botOpenId"),
                     text_or("gatewayUrl", &C::gateway_url, ""),
                     text_or("qrUrl", &C::qr_url, ""),
                     text_or("qrDataUrl", &C::qr_data_url, ""),
                     text_or("qrStatus", &C::qr_status, ""),
                     text_or("qrDeviceCode", &C::qr_device_code, ""),
                     text_or("qrStartedAt", &C::qr_started_at, ""),
                     text_or("launcherUrl", &C::launcher_url, ""),
                     flag_or("enabled", &C::enabled, false),
                     flag_or("listening", &C::listening, false),
                     text_or("status", &C::status, ""),
                     text_or("lastError", &C::last_error, ""),
                     text_or("credentialStatus", &C::credential_status, ""),
                     text_or("lastCheckedAt", &C::last_checked_at, ""),
                     text_or("updatedAt", &C::updated_at, ""),
                 },
                 true};
  // The count is taken before anything is appended, so the search below covers the fixed fields
  // alone.
  const std::size_t slots = table.fields.size();
  // Adds the credential keys that have no place above. "appId" is found among the fixed fields and
  // skipped; a key that isn't there goes to the end, after `updatedAt`. Without the check a key
  // would stand in the table twice. The keys among themselves are not compared, so the list must
  // name each one once.
  for (const std::string& key : card_field_keys(nullptr)) {
    bool slotted = false;
    for (std::size_t k = 0; k < slots; ++k) slotted |= table.fields[k].json_name == key;
    if (!slotted) table.fields.push_back(credential(key));
  }
  return table;
}

Table<ToolboxState> state_table() {
  using S = ToolboxState;
  // Two kinds of absence differ here. Without `mobileRemote` the record takes the struct's
  // defaults, such as port 38527 and mode "platform_bot"; with a `mobileRemote` that lacks `mode`,
  // the mode reads as "". Filling such blanks is left to the store's normalising step.
  return {"struct ToolboxState",
          {
              text_or("pluginMarketplaceInput", &S::plugin_marketplace_input, ""),
              record_or("mobileRemote", &S::mobile_remote, remote_table(),
                        default_remote_device_state()),
              list_of("sessionBindings", &S::session_bindings, binding_table()),
              list_of("syncedCodexThreads", &S::synced_codex_threads, thread_record_table()),
              list_of("trashedCodexThreads", &S::trashed_codex_threads, trashed_record_table()),
              record_or("sessionSync", &S::session_sync, sync_table(), CodexSessionSyncState{}),
              list_of("mobileChannels", &S::mobile_channels, card_table()),
              text_or("selectedMobileThreadId", &S::selected_mobile_thread_id, ""),
          },
          true};
}

}  // namespace internal

// The defaults are the member initialisers in the struct, so they are changed there; the state
// table uses this record too.
RemoteDeviceState default_remote_device_state() { return RemoteDeviceState{}; }

// The pointer goes into the caller's vector, so adding or removing cards may leave it dangling.
// Changes made through it change the list itself.
MobileChannelBinding* find_channel_card(std::vector<MobileChannelBinding>& cards,
                                        std::string_view channel) {
  for (MobileChannelBinding& card : cards) {
    if (card.channel == channel) return &card;
  }
  return nullptr;
}

// The same search for a list that may not be changed; keep the two in step.
const MobileChannelBinding* find_channel_card(const std::vector<MobileChannelBinding>& cards,
                                              std::string_view channel) {
  for (const MobileChannelBinding& card : cards) {
    if (card.channel == channel) return &card;
  }
  return nullptr;
}

std::vector<MobileChannelBinding> mask_channel_secrets(
    const std::vector<MobileChannelBinding>& cards) {
  // Works on a copy, which is for showing only: saving it would put the stars in place of the real
  // secrets.
  std::vector<MobileChannelBinding> out = cards;
  const std::vector<std::string> secrets = secret_card_fields();
  for (MobileChannelBinding& card : out) {
    for (const std::string& key : secrets) {
      // One star whatever the length, so "abc123" and "x" look the same, while an empty field
      // still shows that nothing is set.
      if (!card.credentials.get(key).empty()) card.credentials.set(key, "*");
    }
  }
  return out;
}

Result<ToolboxState> parse_toolbox_state(std::string_view text) {
  // Two stages with separate faults: first the text has to be a JSON document, then its members
  // have to fit the state table. Either error goes back to the caller as it is, and no partly read
  // state is returned.
  auto doc = foundation::parse_record_json(text);
  if (!doc) return std::move(doc).take_error();
  return foundation::nested_record_from_json(internal::state_table(), *doc);
}

OrderedJson to_json(const RemoteDeviceState& m) {
  return foundation::record_to_json(internal::remote_table(), m);
}

OrderedJson to_json(const CodexSessionBinding& b) {
  return foundation::record_to_json(internal::binding_table(), b);
}

OrderedJson to_json(const CodexSessionSyncState& s) {
  return foundation::record_to_json(internal::sync_table(), s);
}

// Writes the credentials just as the card holds them. Callers that send a card to the page mask it
// first; the store encrypts before writing the file.
OrderedJson to_json(const MobileChannelBinding& c) {
  return foundation::record_to_json(internal::card_table(), c);
}

OrderedJson to_json(const ToolboxState& s) {
  return foundation::record_to_json(internal::state_table(), s);
}

Result<std::string> toolbox_state_file_text(const ToolboxState& state) {
  // Goes through the same table as the reader, so what is written here has the keys that
  // parse_toolbox_state requires. Credentials must be encrypted by then, because this step doesn't
  // touch them.
  return foundation::to_pretty_json(to_json(state));
}

}  // namespace lumenhold::codex_toolbox
