/*
 * Loads, repairs and saves the shared toolbox state. A load decrypts the card secrets, fills
 * blanks and drops stale values, then lays over the cards the status lines that bridges keep in
 * memory between saves. A save encrypts a copy, writes it under the store's lock, drops those
 * lines, since the file now has them, and tells the watchers. update_toolbox_state joins both
 * under one lock and is the way to change the state without losing another thread's change. The
 * lock is taken again inside it, so it has to be re-entrant.
 */
#include "codex_toolbox/state_store.h"

#include <algorithm>
#include <atomic>
#include <mutex>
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

// Text of spaces alone counts as blank here, as an empty one does; the repairs below rest on this
// test.
bool blank(std::string_view text) { return foundation::trim(text).empty(); }

void fill_blank(std::string& value, std::string fallback) {
  if (blank(value)) value = std::move(fallback);
}

// Each secret of the chat cards through `pass`; stops at its first error.
Status for_each_secret(ToolboxState& state,
                       const std::function<Result<std::string>(std::string_view)>& pass) {
  // The secret keys are the same for the whole list, so a key that a card's own channel doesn't
  // use is passed through as well, usually empty.
  const std::vector<std::string> secrets = secret_card_fields();
  for (MobileChannelBinding& card : state.mobile_channels) {
    for (const std::string& key : secrets) {
      auto passed = pass(card.credentials.get(key));
      // Cards handled before the error stay changed. Callers should therefore pass a state they
      // can throw away, as the save does with its copy.
      if (!passed) return std::move(passed).take_error();
      card.credentials.set(key, std::move(*passed));
    }
  }
  return Ok();
}

Result<std::string> decrypt(std::string_view stored) {
  return foundation::decrypt_api_key(stored, "Codex 工具箱渠道密钥");
}

const foundation::TypedStore<ToolboxState>& store() {
  // One store for the whole process, so that each load, save and lock here goes through the same
  // object.
  static const foundation::TypedStore<ToolboxState> instance(
      kToolboxStateFileName, parse_toolbox_state, toolbox_state_file_text,
      foundation::Secrecy::kSecret);
  return instance;
}

// A blank status reads as what the binding says.
void fill_blank_status(MobileChannelBinding& card) {
  // Judged by the thread id alone: without one the card reads as unbound, with one as bound and
  // waiting for its connection.
  if (blank(card.status))
    card.status = blank(card.thread_id) ? "未绑定" : "已绑定，等待开启平台连接";
}

void expire_qr(MobileChannelBinding& card) {
  // No code stored means nothing to expire, and the card keeps the QR status it has.
  if (blank(card.qr_url) && blank(card.qr_data_url)) return;
  const auto rules = find_channel_card_rules(card.channel);
  // A channel without rules, or without a test of its own, never has its code expired here.
  if (!rules || !rules->qr_still_shown || rules->qr_still_shown(card)) return;
  card.qr_url.clear();
  card.qr_data_url.clear();
  card.qr_device_code.clear();
  // Set after the code and its device code are cleared, so that the page shows why the code is
  // gone. The start time is left as it was.
  card.qr_status = rules->qr_expired_status;
}

// The status lines lent to the store, each bridge's as long as it lives.
struct LentLines {
  std::mutex mutex;
  std::vector<std::weak_ptr<CardStatusLines>> lent;
  // Numbers the lines across all bridges in the order they were kept. It is atomic because it is
  // raised without holding the mutex above.
  std::atomic<std::uint64_t> sequence{0};
};

LentLines& lent_lines() {
  static LentLines* instance = new LentLines;  // used by detached workers up to the exit
  return *instance;
}

// The watchers of the store's saves, each as long as it lives.
struct SaveWatches {
  std::mutex mutex;
  std::vector<std::weak_ptr<const ToolboxSaveWatch>> watches;
};

SaveWatches& save_watches() {
  static SaveWatches* instance = new SaveWatches;  // used by detached workers up to the exit
  return *instance;
}

// Gathers the live watchers under the list's mutex and calls them after letting it go, so a
// watcher may register another without a deadlock. Ended watchers are removed on the way.
void tell_save_watches(const ToolboxState& saved) {
  std::vector<std::shared_ptr<const ToolboxSaveWatch>> live;
  {
    SaveWatches& w = save_watches();
    std::lock_guard lock(w.mutex);
    std::erase_if(w.watches, [&](const std::weak_ptr<const ToolboxSaveWatch>& weak) {
      auto watch = weak.lock();
      if (!watch) return true;
      // The shared pointer keeps the watcher alive until its call is over, even if its owner lets
      // go meanwhile.
      live.push_back(std::move(watch));
      return false;
    });
  }
  for (const auto& watch : live) (*watch)(saved);
}

// Hands out owning pointers, so the boards outlive the list's lock and can be read after it is
// released. Entries whose bridge has gone are dropped at the same time.
std::vector<std::shared_ptr<CardStatusLines>> live_lines() {
  LentLines& l = lent_lines();
  std::lock_guard lock(l.mutex);
  std::vector<std::shared_ptr<CardStatusLines>> out;
  std::erase_if(l.lent, [&](const std::weak_ptr<CardStatusLines>& w) {
    auto live = w.lock();
    if (!live) return true;
    out.push_back(std::move(live));
    return false;
  });
  return out;
}

}  // namespace

// Works on the private lines of the lent boards for the store: `show` merges them into a loaded
// state, `forget` empties them after a save.
struct CardStatusLinesAccess {
  // Every kept line over the first card of its channel, the latest last.
  static void show(ToolboxState& state) {
    // Lines are copied out first, so that no board stays locked while the lines are sorted and the
    // cards changed.
    std::vector<std::pair<std::string, CardStatusLines::Line>> lines;
    for (const auto& board : live_lines()) {
      std::lock_guard lock(board->mutex_);
      for (const auto& [channel, line] : board->lines_) lines.emplace_back(channel, line);
    }
    // Two boards may hold a line for the same channel. Sorted by number, 4 is applied before 7, so
    // the line kept last is the one that stays.
    std::sort(lines.begin(), lines.end(),
              [](const auto& a, const auto& b) { return a.second.sequence < b.second.sequence; });
    for (const auto& [channel, line] : lines) {
      // A line whose channel has no card is passed over; it doesn't create one.
      if (MobileChannelBinding* card = find_channel_card(state.mobile_channels, channel)) {
        card->status = line.status;
        card->last_error = line.last_error;
        card->updated_at = line.updated_at;
        fill_blank_status(*card);
      }
    }
  }

  // A save wrote every kept line (or a newer value of the writer's own).
  static void forget() {
    for (const auto& board : live_lines()) {
      std::lock_guard lock(board->mutex_);
      board->lines_.clear();
    }
  }
};

bool qr_code_shown(const MobileChannelBinding& card) {
  if (blank(card.qr_url) && blank(card.qr_data_url)) return false;
  const auto rules = find_channel_card_rules(card.channel);
  // A channel without rules has no way to draw a code from its URL, so it needs a ready image.
  if (!rules) return !blank(card.qr_data_url);
  if (rules->qr_still_shown && !rules->qr_still_shown(card)) return false;
  // Both tests are optional: a channel without `qr_drawable` shows its code as soon as it has one
  // that hasn't expired.
  return !rules->qr_drawable || rules->qr_drawable(card);
}

bool qr_code_is_fresh(const MobileChannelBinding& card) {
  const auto started = parse_qr_started_at(card.qr_started_at);
  // A missing or unreadable start time counts as not fresh.
  if (!started) return false;
  const std::uint64_t now = foundation::now_millis();
  // A clock before 1970 reads 0: the age test passes.
  if (now == 0) return true;
  // A start in the future gives age 0, since an unsigned subtraction would wrap to a huge number.
  // Started at 5000, a clock of 8000 gives 3000 and a clock of 2000 gives 0. An age equal to the
  // limit still passes.
  const unsigned __int128 age = *started >= now ? 0 : now - *started;
  return age <= kQrFreshnessMillis;
}

void CardStatusLines::keep(std::string_view channel, std::string status, std::string error,
                           std::string updated_at) {
  // Under the store's lock: an update in progress has saved before the line
  // is kept, so its save neither writes nor forgets it.
  auto lock = store().lock();
  // The store's lock comes first and the board's second, the same order as in a save; turning it
  // round could deadlock.
  std::lock_guard mine(mutex_);
  // Replaces the channel's earlier line on this board. The higher number puts it after lines from
  // other boards.
  lines_[std::string(channel)] = {std::move(status), std::move(error), std::move(updated_at),
                                  ++lent_lines().sequence};
}

void watch_toolbox_saves(const std::shared_ptr<const ToolboxSaveWatch>& watch) {
  SaveWatches& w = save_watches();
  std::lock_guard lock(w.mutex);
  // Just a weak pointer is kept, so the caller has to hold on to the watch; once it is released,
  // the next save drops it.
  w.watches.push_back(watch);
}

void lend_card_status_lines(const std::shared_ptr<CardStatusLines>& lines) {
  LentLines& l = lent_lines();
  std::lock_guard lock(l.mutex);
  // As with the watches, lending doesn't keep the board alive: its lines stop showing when its
  // owner releases it.
  l.lent.push_back(lines);
}

std::optional<unsigned __int128> parse_qr_started_at(std::string_view started_at) {
  std::string text = foundation::trim(started_at);
  std::string_view digits = text;
  // One leading plus is allowed; a minus sign is left in and fails the digit test.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (!foundation::is_ascii_digits(digits)) return std::nullopt;
  unsigned __int128 value = 0;
  constexpr unsigned __int128 kMax = ~static_cast<unsigned __int128>(0);
  for (char c : digits) {
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, as the product would wrap unnoticed. With a maximum of 255, value
    // 25 and digit 6 give (255 - 6) / 10 = 24, so 256 is refused, while digit 5 gives 25 and 255
    // passes.
    if (value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::vector<CodexThreadRecord> visible_synced_threads(const ToolboxState& state) {
  std::unordered_set<std::string> trashed;
  for (const TrashedCodexThreadRecord& t : state.trashed_codex_threads) {
    // A trashed record with a blank id hides nothing.
    if (!blank(t.id)) trashed.insert(t.id);
  }
  std::vector<CodexThreadRecord> out;
  for (const CodexThreadRecord& r : state.synced_codex_threads) {
    // Trash wins over sync: a thread in both lists is left out. The rest keep their order, on
    // which the fallback selection below depends.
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
  // When the chosen thread is gone or trashed, the first visible one takes its place; with none
  // visible, the id and name become empty.
  if (!selected && !visible.empty()) selected = &visible.front();
  state.selected_mobile_thread_id = selected ? selected->id : "";
  // The remote record repeats the selection, so both are set together here and can't drift apart.
  state.mobile_remote.active_thread_id = selected ? selected->id : "";
  state.mobile_remote.active_thread_name = selected ? selected->thread_name : "";
}

void normalize_channel_cards(std::vector<MobileChannelBinding>& cards) {
  // Adds a new card for each kept channel that has none, so the later steps and the page find one
  // for each. Cards of other channels stay in the list.
  for (const auto& rules : kept_channel_card_rules()) {
    bool present = false;
    for (const MobileChannelBinding& card : cards) present |= card.channel == rules->key;
    if (!present) cards.push_back(new_mobile_channel_binding(rules->key));
  }
  const std::vector<std::string> with_default =
      card_field_keys([](const CardField& f) { return static_cast<bool>(f.default_value); });
  for (MobileChannelBinding& card : cards) {
    // The name is normalised before the default and QR steps, because both look up rules by
    // channel name.
    card.channel = normalize_channel_name(card.channel);
    fill_blank_status(card);
    for (const std::string& key : with_default) {
      // Just blank fields take a default; a value the user entered is kept.
      if (blank(card.credentials.get(key)))
        card.credentials.set(key, card_field_default(card.channel, key));
    }
    expire_qr(card);
  }
}

// Repairs a state in memory. Blank fields get a fallback, while the marketplace input, the
// preferred flag and the local address are set afresh whatever the file said.
ToolboxState normalize_toolbox_state(ToolboxState state) {
  state.plugin_marketplace_input = default_marketplace_source();

  RemoteDeviceState& remote = state.mobile_remote;
  // Made once if the file has none, but it lasts only when a save follows; a load by itself
  // doesn't write it.
  if (blank(remote.discovery_token)) remote.discovery_token = foundation::new_uuid_v4();
  if (blank(remote.device_name)) remote.device_name = device_name();
  fill_blank(remote.mode, "platform_bot");
  fill_blank(remote.remote_control_backend_url, "http://127.0.0.1:3847");
  fill_blank(remote.remote_control_status, "未检测");
  remote.remote_control_preferred = true;
  fill_blank(remote.listen_addr, "platform");
  remote.local_ip = local_ip_address();

  normalize_channel_cards(state.mobile_channels);

  std::unordered_set<std::string> seen;
  std::vector<TrashedCodexThreadRecord> trashed;
  for (TrashedCodexThreadRecord& t : state.trashed_codex_threads) {
    // Keeps the first record of each id and drops blank ones: a, b, a, "" becomes a, b. The id is
    // copied into the set before the record is moved away.
    if (blank(t.id) || !seen.insert(t.id).second) continue;
    trashed.push_back(std::move(t));
  }
  // Has to come before the selection step, which reads this list; until then its records are
  // moved-from.
  state.trashed_codex_threads = std::move(trashed);

  sync_selected_mobile_thread(state);
  return state;
}

ToolboxState load_toolbox_state() {
  auto loaded = store().load();
  ToolboxState state =
      loaded.state == foundation::LoadState::kParsed ? std::move(loaded.value) : ToolboxState{};
  (void)for_each_secret(state, decrypt);  // a decryption never fails
  state = normalize_toolbox_state(std::move(state));
  // Comes after normalising, since the lines are matched to cards by normalised channel name and a
  // missing card has been added by then.
  CardStatusLinesAccess::show(state);
  return state;
}

Status save_toolbox_state(const ToolboxState& state) {
  // Encrypts a copy, so the caller's state keeps its plain secrets. If one can't be encrypted,
  // nothing is written.
  ToolboxState on_disk = state;
  if (Status sealed = for_each_secret(on_disk, foundation::encrypt_api_key); !sealed) return sealed;
  auto lock = store().lock();
  Status saved = store().save(on_disk);
  if (!saved) return Err("原子替换状态文件失败: " + saved.error());
  // Reached only after a successful write; after a failed one the kept lines stay and show again
  // at the next load.
  CardStatusLinesAccess::forget();
  // Watchers get the state with plain secrets and run while the store's lock is still held, so
  // they should be quick and must not wait for another thread that needs it.
  tell_save_watches(state);
  return Ok();
}

Status update_toolbox_state(const std::function<Status(ToolboxState&)>& change) {
  // Held from the load to the save, so no other update can slip in between and have its change
  // overwritten.
  auto lock = store().lock();
  ToolboxState state = load_toolbox_state();
  Status changed = change(state);
  // A refused change leaves the file as it was, and the watchers hear nothing.
  if (!changed) return changed;
  return save_toolbox_state(state);
}

}  // namespace lumenhold::codex_toolbox
