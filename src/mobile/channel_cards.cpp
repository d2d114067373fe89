/*
 * Decides when a channel's card is complete, which address and thread it gets, and whether it
 * still names the same bot. The helpers edit the ToolboxState they are handed and leave saving to
 * the caller; only the QR store opens an update of its own. That store merges the returned fields
 * into the card, settles the owner, checks completeness and only then binds the selected thread.
 * What a channel needs is read from its descriptor in the bridge.
 */
#include "mobile/channel_cards.h"

#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/sessions.h"
#include "codex_toolbox/state_store.h"
#include "codex_toolbox/threads.h"
#include "foundation/clock.h"
#include "foundation/text.h"
#include "mobile/bridge.h"
#include "mobile/registry.h"

namespace lumenhold::mobile {

using codex_toolbox::CodexSessionBinding;
using codex_toolbox::normalize_channel_name;

namespace {

// Text made only of spaces counts as missing.
bool present(std::string_view text) { return !foundation::trim(text).empty(); }

// The empty test guards back(), so a text of slashes alone shrinks to "".
std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string platform_base_url(std::string_view stored, std::string_view channel) {
  // A stored "/" is stripped to "" here and so falls back to the channel's default, as a blank one
  // does.
  std::string base = without_trailing_slashes(foundation::trim(stored));
  if (base.empty()) {
    base = codex_toolbox::card_field_default(normalize_channel_name(channel), kBaseUrlField);
    if (base.empty()) return "";
  }
  if (!base.starts_with("http://") && !base.starts_with("https://")) base = "https://" + base;
  if (base.starts_with("http://")) base = "https://" + base.substr(7);
  // A default address did not pass the first strip, so its trailing slashes are removed here.
  return without_trailing_slashes(std::move(base));
}

bool has_channel_credentials(const MobileBridge& bridge, const MobileChannelBinding& card) {
  auto channel = bridge.find_channel(normalize_channel_name(card.channel));
  if (!channel) return false;
  // Stays false when no field is marked needed, so a channel without requirements is not reported
  // as ready.
  bool any = false;
  for (const codex_toolbox::CardField& field : channel->card.fields) {
    if (!field.needed) continue;
    if (!present(card.credentials.get(field.key))) return false;
    any = true;
  }
  return any;
}

std::string missing_credentials_prompt(const MobileBridge& bridge, std::string_view channel) {
  auto found = bridge.find_channel(normalize_channel_name(channel));
  if (found && !found->texts.missing_credentials.empty()) return found->texts.missing_credentials;
  return "请填写平台凭据";
}

// Compares exact text without trimming. Callers compare a copy taken before their edits with the
// card after them.
bool same_bot(const MobileChannelBinding& a, const MobileChannelBinding& b) {
  for (const std::string& key : codex_toolbox::bot_card_fields()) {
    if (a.credentials.get(key) != b.credentials.get(key)) return false;
  }
  return true;
}

std::vector<CodexThreadRecord> binding_candidate_threads(const ToolboxState& state) {
  if (!state.synced_codex_threads.empty()) return state.synced_codex_threads;
  return codex_toolbox::read_codex_threads(codex_toolbox::kSyncThreadLimit);
}

// Only the stored names are normalised, so `channel` must already be in normal form; an alias
// passed here would miss its bindings.
void remove_session_bindings(ToolboxState& state, std::string_view channel) {
  std::erase_if(state.session_bindings, [&](const CodexSessionBinding& b) {
    return normalize_channel_name(b.channel) == channel;
  });
}

void bind_selected_thread_to_channel(ToolboxState& state, std::string_view channel) {
  const std::string name = normalize_channel_name(channel);
  // Returns before anything is removed, so with no synced threads an existing binding stays in
  // place.
  if (state.synced_codex_threads.empty()) return;
  const std::string selected = foundation::trim(state.selected_mobile_thread_id);
  // The first thread is the fallback. With threads A and B synced, a selection of " B " is trimmed
  // and finds B, while C or a blank selection gives A.
  const CodexThreadRecord* thread = &state.synced_codex_threads.front();
  if (!selected.empty()) {
    for (const CodexThreadRecord& t : state.synced_codex_threads) {
      if (t.id == selected) {
        thread = &t;
        break;
      }
    }
  }
  const CodexThreadRecord chosen = *thread;
  remove_session_bindings(state, name);
  state.session_bindings.push_back({name, chosen.id, chosen.thread_name, chosen.session_file,
                                    chosen.updated_at, chosen.cwd, true, "", "mobile-control"});
  // Writes the thread actually used back as the selection, which replaces a blank or unmatched
  // one.
  state.selected_mobile_thread_id = chosen.id;
  state.mobile_remote.active_thread_id = chosen.id;
  state.mobile_remote.active_thread_name = chosen.thread_name;
  if (MobileChannelBinding* card = codex_toolbox::find_channel_card(state.mobile_channels, name)) {
    card->thread_id = chosen.id;
    card->thread_name = chosen.thread_name;
    card->session_file = chosen.session_file;
    card->enabled = true;
    card->status = "已绑定，等待开启平台连接";
    card->updated_at = foundation::now_millis_string();
  }
}

Result<ToolboxSnapshot> store_channel_credentials(const MobileBridge& bridge,
                                                  std::string_view channel,
                                                  const ChannelCredentials& credentials) {
  const std::string name = normalize_channel_name(channel);
  Status saved = codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    MobileChannelBinding* card = codex_toolbox::find_channel_card(state.mobile_channels, name);
    // Without a card nothing is stored and the call still succeeds; unlike configuring by hand,
    // this path creates no card.
    if (!card) return Ok();
    // Copied before the loop edits the card, so the bot can be compared with what it was.
    const MobileChannelBinding old = *card;
    for (const auto& [key, value] : credentials.fields.all()) {
      const std::string v = foundation::trim(value);
      if (v.empty()) continue;
      if (v == "*" && codex_toolbox::is_secret_card_field(key)) continue;
      card->credentials.set(key, key == kBaseUrlField ? platform_base_url(value, name) : v);
    }
    // Open ids belong to one bot application: a new bot forgets the owner
    // unless the binding named one.
    const bool bot_changed = !same_bot(old, *card);
    // An owner that came with the binding wins even when the bot changed; the old one survives
    // only with the same bot.
    if (present(credentials.user_id)) {
      card->user_id = foundation::trim(credentials.user_id);
    } else if (bot_changed) {
      card->user_id.clear();
    }
    card->updated_at = foundation::now_millis_string();
    // Checked on the merged card, so fields stored earlier can complete a partial answer.
    // Returning Ok lets the fields already taken and the messages set here be saved.
    if (!has_channel_credentials(bridge, *card)) {
      card->qr_status = "绑定未返回平台凭据，请重新扫码";
      card->last_error = missing_credentials_prompt(bridge, name);
      return Ok();
    }
    card->qr_status = "绑定成功";
    // The QR fields are cleared only once the credentials are complete.
    card->qr_url.clear();
    card->qr_data_url.clear();
    card->qr_device_code.clear();
    card->qr_started_at.clear();
    card->credential_status = "平台凭据已保存";
    card->last_error.clear();
    // Comes after the completeness check, because it enables the card and marks it as bound.
    bind_selected_thread_to_channel(state, name);
    return Ok();
  });
  if (!saved) return std::move(saved).take_error();
  return codex_toolbox::build_codex_toolbox_snapshot();
}

}  // namespace lumenhold::mobile
