// The rules every part of the mobile bridge applies to channel cards: base
// URLs, which credentials a channel needs, the thread a binding may pick,
// and the store of credentials won by a QR binding.
//
// Channel names, fresh cards, card lookup and masking live with the records
// (codex_toolbox/state.h, codex_toolbox/mobile_defaults.h); what a channel
// needs comes from its descriptor in the bridge it is given. Pure functions
// except store_channel_credentials, which changes the state under the store's
// lock (update_toolbox_state).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "codex_toolbox/snapshot.h"
#include "codex_toolbox/state.h"
#include "platform/result.h"

namespace lumenhold::mobile {

class MobileBridge;

using codex_toolbox::CodexThreadRecord;
using codex_toolbox::MobileChannelBinding;
using codex_toolbox::ToolboxSnapshot;
using codex_toolbox::ToolboxState;

// The credential field that holds a platform's base address, if a channel
// names one.
inline constexpr const char* kBaseUrlField = "baseUrl";

// The stored base trimmed and without trailing "/", else the channel's
// default (its rules' default of kBaseUrlField; none: ""); "https://" put in front of a text that
// starts with neither "http://" nor "https://" (case-sensitive); "http://" made "https://".
std::string platform_base_url(std::string_view stored, std::string_view channel);

// Whether every credential field the card's channel needs (its descriptor's
// card fields marked `needed`) is not blank; an unregistered channel, or one
// that needs none: never.
bool has_channel_credentials(const MobileBridge& bridge, const MobileChannelBinding& card);
// The channel's prompt for missing credentials, else "请填写平台凭据".
std::string missing_credentials_prompt(const MobileBridge& bridge, std::string_view channel);

// The threads a binding picks from, and the dispatcher looks the bound one up
// in: the synced threads, or the newest 200 of Codex's index when nothing is
// synced.
std::vector<CodexThreadRecord> binding_candidate_threads(const ToolboxState& state);

// Removes every session binding whose channel normalises to `channel`.
void remove_session_bindings(ToolboxState& state, std::string_view channel);

// With at least one synced thread: binds the selected one (else the first)
// to the channel, as a binding made when credentials are stored, and enables
// the channel's card if it has one. Does not save.
void bind_selected_thread_to_channel(ToolboxState& state, std::string_view channel);

// Whether the fields that name a bot (any kept channel's `names_bot`) are
// the same on both cards.
bool same_bot(const MobileChannelBinding& a, const MobileChannelBinding& b);

struct ChannelCredentials {
  codex_toolbox::CardFields fields;  // by the channel's field names
  std::string user_id;
};

// Stores what a QR binding returned on the channel's card (a blank value, or
// a secret of "*", keeps the stored one; a base address is taken through
// platform_base_url; a new bot forgets the owner unless one is given) and
// binds the selected thread. When
// the card still lacks its credentials afterwards, nothing is bound, the QR
// state stays and the card says so ("绑定未返回平台凭据，请重新扫码" with
// the channel's prompt as `lastError`). Error: the save's text.
Result<ToolboxSnapshot> store_channel_credentials(const MobileBridge& bridge,
                                                  std::string_view channel,
                                                  const ChannelCredentials& credentials);

}  // namespace lumenhold::mobile
