/*
 * Turns the page's requests to bind, unbind, configure and clear a chat channel into changes of
 * the stored toolbox state. Each request normalises the channel name first, edits the session
 * bindings and the channel's card inside one update_toolbox_state callback, and builds its
 * snapshot after the save. Session bindings are replaced rather than added to, so a channel ends
 * up with one. Unbinding and configuring touch the running connection after a successful save,
 * while clearing stops it beforehand. Configuring also binds the selected synced thread once the
 * card's credentials are complete.
 */
#include "mobile/bindings.h"

#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/state_store.h"
#include "foundation/clock.h"
#include "foundation/input_checks.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "mobile/bridge.h"
#include "mobile/channel_cards.h"
#include "mobile/registry.h"

namespace lumenhold::mobile {

using codex_toolbox::find_channel_card;
using codex_toolbox::new_mobile_channel_binding;
using codex_toolbox::normalize_channel_name;

namespace {

// Builds the snapshot after the save, so the answer shows the stored state; a failed save passes
// its error on and no snapshot is built.
Result<ToolboxSnapshot> then_snapshot(Status saved) {
  if (!saved) return std::move(saved).take_error();
  return codex_toolbox::build_codex_toolbox_snapshot();
}

constexpr const char* kUnknownChannel = "不支持的手机通道";

// The credentials are keys; a base URL is an http or https address once the
// channel's form of it is made (a bare host gets "https://").
Status check_configuration(const ChannelConfiguration& in, std::string_view channel) {
  // Pointers spare copying the secrets into the list. The first failing field ends the check, so
  // the order here decides which label the user sees. The channel name is left out because the
  // caller has already looked it up.
  for (auto [label, value] :
       {std::pair{"App ID", &in.app_id}, std::pair{"App Secret", &in.app_secret},
        std::pair{"Bot Token", &in.bot_token}, std::pair{"Account ID", &in.account_id},
        std::pair{"User ID", &in.user_id}, std::pair{"Bot Open ID", &in.bot_open_id}}) {
    const std::string v = foundation::trim(*value);
    if (auto s = foundation::check_value_length(label, v); !s) return s;
    if (auto s = foundation::check_no_blank(label, v); !s) return s;
  }
  // A blank address is valid here, because the caller then keeps the stored one.
  const std::string base = foundation::trim(in.base_url);
  if (base.empty()) return Ok();
  if (auto s = foundation::check_value_length("Base URL", base); !s) return s;
  // "file://x" would otherwise become "https://file://x".
  if (base.find("://") != std::string::npos)
    if (auto s = foundation::check_http_url("Base URL", base); !s) return s;
  // The check runs on the form that will be stored, not on the typed text, so a bare host passes
  // as its https address.
  return foundation::check_http_url("Base URL", platform_base_url(base, channel));
}

// A blank value keeps the field.
void keep_or_take(std::string& field, std::string_view value) {
  // The trimmed copy is made before the test, so a value of spaces counts as blank and stored
  // values carry no outer spaces.
  std::string v = foundation::trim(value);
  if (!v.empty()) field = std::move(v);
}

// How the configuration's values reach the card's fields of the same name.
enum class Take { kAsGiven, kBlankKeeps, kBaseUrl };
// One row ties a card's credential key to the request member that feeds it, through a pointer to
// member, so a single loop can apply every row by its rule.
struct ConfiguredField {
  const char* key;
  std::string ChannelConfiguration::*value;
  Take take;
};
using In = ChannelConfiguration;
// The user id has no row: it lives on the card itself, outside the credentials, and whether it
// survives depends on comparing the bot before and after these rows are applied.
const ConfiguredField kConfiguredFields[] = {
    // The app id is taken as given (blank clears it); the other fields keep
    // their stored value when blank: the page shows secrets as "*" and may
    // send the rest empty.
    {"appId", &In::app_id, Take::kAsGiven},
    {"appSecret", &In::app_secret, Take::kBlankKeeps},
    {"botToken", &In::bot_token, Take::kBlankKeeps},
    {"accountId", &In::account_id, Take::kBlankKeeps},
    {kBaseUrlField, &In::base_url, Take::kBaseUrl},
    {"botOpenId", &In::bot_open_id, Take::kBlankKeeps},
};

}  // namespace

Result<ToolboxSnapshot> bind_codex_thread_body(const MobileBridge& bridge, std::string_view channel,
                                               std::string_view thread_id, bool sync_enabled,
                                               const std::optional<std::string>& note) {
  const std::string name = normalize_channel_name(channel);
  const std::string note_text = note.value_or("");
  foundation::log_info("[mobile-control][bind] request: channel=" + std::string(channel) +
                       ", normalized=" + name + ", thread_id=" + std::string(thread_id) +
                       ", sync_enabled=" + (sync_enabled ? "true" : "false") +
                       ", note=" + note_text);
  if (name.empty()) {
    foundation::log_error("[mobile-control][bind] failed: empty channel");
    return Err("绑定通道不能为空");
  }
  // A card of another name could never connect.
  if (!bridge.find_channel(name)) return Err(kUnknownChannel);
  // Filled inside the callback so that the log line after the save can name the thread.
  std::string saved_thread;
  Status saved = codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    // This local copy must outlive `thread`, which points into it. Edits to the state below
    // therefore cannot invalidate the pointer.
    const std::vector<CodexThreadRecord> candidates = binding_candidate_threads(state);
    const CodexThreadRecord* thread = nullptr;
    for (const CodexThreadRecord& t : candidates) {
      if (t.id == thread_id) {
        thread = &t;
        break;
      }
    }
    // The lookup comes before the first edit, so an unknown thread leaves the old binding and the
    // card as they were.
    if (!thread) return Err("会话未找到");
    foundation::log_info("[mobile-control][bind] found thread: channel=" + name +
                         ", thread_id=" + thread->id + ", thread_name=" + thread->thread_name +
                         ", session_file=" + thread->session_file + ", cwd=" + thread->cwd);
    // Removing first keeps one binding per channel: binding thread B to a channel that had A
    // leaves B alone.
    remove_session_bindings(state, name);
    // The values are given by position, so their order must follow the members of the binding
    // record.
    state.session_bindings.push_back({name, thread->id, thread->thread_name, thread->session_file,
                                      thread->updated_at, thread->cwd, sync_enabled, "",
                                      foundation::trim(note_text)});
    // The card is looked up or created before it is filled. When it is appended, the pointer is
    // taken from back() after push_back, since growing the vector may move its elements.
    MobileChannelBinding* card = find_channel_card(state.mobile_channels, name);
    if (!card) {
      state.mobile_channels.push_back(new_mobile_channel_binding(name));
      card = &state.mobile_channels.back();
    }
    card->thread_id = thread->id;
    card->thread_name = thread->thread_name;
    card->session_file = thread->session_file;
    card->enabled = true;
    // The card is enabled either way; credentials decide only the status text and whether the last
    // error is cleared.
    if (has_channel_credentials(bridge, *card)) {
      card->status = "已绑定，等待开启平台连接";
      card->last_error.clear();
    } else {
      // Only the conversation is chosen: the platform binding (and a failure
      // of it, such as a code that could not be fetched) is still to come.
      card->status = std::string(kConversationOnlyStatus);
    }
    card->updated_at = foundation::now_millis_string();
    // The choice is also kept as the selected thread, so a later configure that completes the
    // credentials binds this same thread again when it is among the synced ones.
    state.selected_mobile_thread_id = thread->id;
    state.mobile_remote.active_thread_id = thread->id;
    state.mobile_remote.active_thread_name = thread->thread_name;
    saved_thread = state.mobile_remote.active_thread_id;
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  foundation::log_info("[mobile-control][bind] saved: channel=" + name +
                       ", thread_id=" + saved_thread);
  return codex_toolbox::build_codex_toolbox_snapshot();
}

// Takes the conversation off the card but leaves its credentials and owner, so the channel can be
// bound again without entering them anew. The remote's selected and active thread are not touched.
// A channel without a card still loses its session bindings.
Result<ToolboxSnapshot> unbind_codex_thread_body(MobileBridge& bridge, std::string_view channel) {
  const std::string name = normalize_channel_name(channel);
  foundation::log_info("[mobile-control][unbind] request: channel=" + std::string(channel) +
                       ", normalized=" + name);
  Status saved = codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    remove_session_bindings(state, name);
    if (MobileChannelBinding* card = find_channel_card(state.mobile_channels, name)) {
      card->thread_id.clear();
      card->thread_name.clear();
      card->session_file.clear();
      card->enabled = false;
      card->listening = false;
      card->status = "未绑定";
      card->last_error.clear();
      card->updated_at = foundation::now_millis_string();
    }
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  // Stopping waits for a successful save: after a failed one the card still holds its binding, and
  // its connection keeps running to match.
  bridge.stop_channel_connection(name);
  foundation::log_info("[mobile-control][unbind] stopped channel and saved: channel=" + name);
  return codex_toolbox::build_codex_toolbox_snapshot();
}

// Validates the whole request before opening the state, then applies the table row by row, settles
// the owner, and binds a thread if the credentials are complete. A channel without a card gets a
// fresh one.
Result<ToolboxSnapshot> configure_mobile_channel_body(MobileBridge& bridge,
                                                      const ChannelConfiguration& in) {
  const std::string name = normalize_channel_name(in.channel);
  if (!bridge.find_channel(name)) return Err(kUnknownChannel);
  if (auto s = check_configuration(in, name); !s) return std::move(s).take_error();
  bool credentials_changed = false;
  Status saved = codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    MobileChannelBinding* card = find_channel_card(state.mobile_channels, name);
    if (!card) {
      state.mobile_channels.push_back(new_mobile_channel_binding(name));
      card = &state.mobile_channels.back();
    }
    // A full copy, because `card` is edited in place and same_bot needs the values from before.
    const MobileChannelBinding old = *card;
    for (const ConfiguredField& f : kConfiguredFields) {
      const std::string& value = in.*f.value;
      const std::string v = foundation::trim(value);
      // A blank app id is stored as blank. If the channel needs that field, the card then counts
      // as incomplete and no thread is bound below.
      if (f.take == Take::kAsGiven) {
        card->credentials.set(f.key, v);
      } else if (f.take == Take::kBaseUrl) {
        // The blank test matters: platform_base_url answers a blank text with the channel's
        // default, which would overwrite a stored custom address.
        if (!v.empty()) card->credentials.set(f.key, platform_base_url(value, name));
      } else if (!v.empty() && (v != "*" || !codex_toolbox::is_secret_card_field(f.key))) {
        card->credentials.set(f.key, v);
      }
    }
    credentials_changed = !same_bot(old, *card);
    // Open ids belong to one bot application.
    if (credentials_changed) card->user_id.clear();
    // Must follow the clearing above, so that an owner sent together with a new bot is kept.
    keep_or_take(card->user_id, in.user_id);

    const bool complete = has_channel_credentials(bridge, *card);
    card->credential_status =
        complete ? "已保存平台凭据，等待开启连接" : missing_credentials_prompt(bridge, name);
    card->last_error.clear();
    card->updated_at = foundation::now_millis_string();
    // Runs last because it overwrites the card's status and replaces the channel's session
    // binding, which should happen only with complete credentials.
    if (complete) bind_selected_thread_to_channel(state, name);
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  // A connection is stopped only when the bot fields differ, so saving the same values again, or
  // only a new owner, leaves it running.
  if (credentials_changed && bridge.connection_running(name)) {
    auto described = bridge.find_channel(name);
    foundation::log_info("[mobile-control][configure] " +
                         (described ? described->texts.credentials_changed : name));
    bridge.stop_channel_connection(name);
  }
  return codex_toolbox::build_codex_toolbox_snapshot();
}

Result<ToolboxSnapshot> clear_mobile_channel_binding_body(MobileBridge& bridge,
                                                          std::string_view channel) {
  const std::string name = normalize_channel_name(channel);
  // The descriptor is held across both calls, so its flag can place the clearing of pending work
  // before or after the stop. An unregistered channel skips this, yet its card and bindings are
  // still reset below.
  if (auto described = bridge.find_channel(name)) {
    // Lark ends its registration poll first, so that it stores nothing.
    if (described->clear_before_stop) bridge.clear_channel_work(name);
    bridge.stop_channel_connection(name);
    if (!described->clear_before_stop) bridge.clear_channel_work(name);
  }
  // The connection has already ended here, so a failed save leaves the old card stored with its
  // channel stopped.
  return then_snapshot(codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    remove_session_bindings(state, name);
    if (MobileChannelBinding* card = find_channel_card(state.mobile_channels, name)) {
      *card = new_mobile_channel_binding(name);
      // Set after the whole card is replaced, which would otherwise discard the new time.
      card->updated_at = foundation::now_millis_string();
    }
    return Ok();
  }));
}

}  // namespace lumenhold::mobile
