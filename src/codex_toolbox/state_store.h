// The toolbox state store: the only way into `codex_toolbox_state.json`.
//
// A load reads the file afresh and always gives a complete state (defaults
// filled, stale QR codes reset, the recycle list cleaned, the selected thread
// checked); it never writes. A file that exists but fails the strict reader
// loads as the default, is logged as an ERROR and is moved aside to
// "<name>.unreadable-<stamp>" before the next save replaces it, so bindings,
// channel secrets and the recycle list are never silently dropped.
//
// The cards a load completes, the names it reads a channel under, the field
// defaults it fills and the QR codes it clears come from the channels' rules
// (channel_card.h). A card's status line may live in memory between saves
// (CardStatusLines): a load shows it, a save writes it.
//
// Every writer goes through update_toolbox_state, which holds the store's lock
// (in-process and across processes) from its load to its save, so two
// overlapping changes never lose one another. Plain loads take no lock: a save
// replaces the file whole, so a load sees it before or after, never between.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex_toolbox/state.h"
#include "platform/result.h"

namespace lumenhold::codex_toolbox {

inline constexpr const char* kToolboxStateFileName = "codex_toolbox_state.json";
inline constexpr std::uint64_t kQrFreshnessMillis = 600000;

ToolboxState load_toolbox_state();

// Writes the whole state (secrets encrypted). Error: "原子替换状态文件失败: {}".
Status save_toolbox_state(const ToolboxState& state);

// Loads, lets `change` work on the state and saves it, under the store's lock.
// An error of `change` is returned as it is and nothing is saved.
Status update_toolbox_state(const std::function<Status(ToolboxState&)>& change);

// What a load does to a state it read (or to the default document).
ToolboxState normalize_toolbox_state(ToolboxState state);

// The synced threads whose id is not on the recycle list, in list order.
std::vector<CodexThreadRecord> visible_synced_threads(const ToolboxState& state);

// Keeps the selected thread on a visible thread (else the first one, else
// none) and mirrors it into mobileRemote's active thread.
void sync_selected_mobile_thread(ToolboxState& state);

// The status lines of a bridge's cards (status, last error, updated at),
// kept in memory between saves. While the lines are lent to the store
// (lend_card_status_lines), every load shows each over the first card of its
// channel, the latest kept last, and every save writes them to the file and
// forgets them.
class CardStatusLines {
 public:
  // Keeps the line of a normalised channel name, under the store's lock.
  void keep(std::string_view channel, std::string status, std::string error,
            std::string updated_at);

 private:
  friend struct CardStatusLinesAccess;
  struct Line {
    std::string status;
    std::string last_error;
    std::string updated_at;
    std::uint64_t sequence = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Line> lines_;
};

// Lends `lines` to the store for as long as they live (the store holds them
// weakly).
void lend_card_status_lines(const std::shared_ptr<CardStatusLines>& lines);

// Told of every state the store saves, as saved (secrets in the clear), on
// the saving thread after the file was replaced and before the store's lock
// is let go. The store holds it weakly: it is told while it lives.
using ToolboxSaveWatch = std::function<void(const ToolboxState& saved)>;
void watch_toolbox_saves(const std::shared_ptr<const ToolboxSaveWatch>& watch);

// What a load makes of the cards it read: every kept channel's card present,
// names normalised, blank statuses and field defaults filled, stale QR codes
// cleared (the cards' part of normalize_toolbox_state).
void normalize_channel_cards(std::vector<MobileChannelBinding>& cards);

// Whether a card's QR code was made at most kQrFreshnessMillis ago (by its
// `qrStartedAt`); a channel's rule of when its code is still shown uses it.
bool qr_code_is_fresh(const MobileChannelBinding& card);

// Whether the page draws the card's QR code now: it has one (a link or an
// image), its channel's rules still show it and find it drawable. A card of
// a channel without rules shows an image it has.
bool qr_code_shown(const MobileChannelBinding& card);

// The age test of QR codes: `started_at` trimmed is an optional "+" and ASCII
// digits that fit in 128 bits, read as Unix milliseconds.
std::optional<unsigned __int128> parse_qr_started_at(std::string_view started_at);

}  // namespace lumenhold::codex_toolbox
