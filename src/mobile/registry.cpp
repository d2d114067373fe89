/*
 * Keeps the table of channel descriptors behind one mutex, forwards connection calls to the
 * callbacks of the descriptor found, and implements the generation flag. A lookup copies the
 * shared pointer out under the lock, and the callback runs after the lock is released, so it may
 * call back into the bridge, and a descriptor replaced meanwhile lives until the call ends. The
 * flag needs no mutex, because generation and running bit share one atomic word.
 */
#include "mobile/registry.h"

#include "mobile/bridge.h"

namespace lumenhold::mobile {

// A failed exchange reloads `seen`, so the running bit is tested again and only one of two racing
// raises gets the generation. From 0 the first raise returns 1 and stores 3.
std::optional<std::uint64_t> RunningFlag::raise() {
  std::uint64_t seen = state_.load();
  for (;;) {
    if (seen & 1) return std::nullopt;
    const std::uint64_t generation = (seen >> 1) + 1;
    if (state_.compare_exchange_weak(seen, (generation << 1) | 1)) return generation;
  }
}

// Compares generation and running bit in one step: a listener of generation 1 expects 3, finds 5
// after a restart, and changes nothing.
bool RunningFlag::lower(std::uint64_t generation) {
  std::uint64_t expected = (generation << 1) | 1;
  return state_.compare_exchange_strong(expected, generation << 1);
}

// Clears only the low bit. The generation stays, so 5 becomes 4 and the next raise stores 7.
void RunningFlag::lower() { state_.fetch_and(~std::uint64_t{1}); }

bool RunningFlag::running() const { return state_.load() & 1; }

bool RunningFlag::is_current(std::uint64_t generation) const {
  return state_.load() == ((generation << 1) | 1);
}

void MobileBridge::register_channel(ChannelDescriptor descriptor) {
  if (!descriptor.card.fields.empty()) {
    descriptor.card.key = descriptor.key;
    codex_toolbox::keep_channel_card_rules(descriptor.card);
  }
  auto entry = std::make_shared<const ChannelDescriptor>(std::move(descriptor));
  std::lock_guard lock(registry_mutex_);
  for (auto& e : channels_) {
    if (e->key == entry->key) {
      // Replacing in place keeps the channel's position, and with it the order of
      // registered_channels().
      e = std::move(entry);
      return;
    }
  }
  channels_.push_back(std::move(entry));
}

std::shared_ptr<const ChannelDescriptor> MobileBridge::find_channel(std::string_view key) const {
  std::lock_guard lock(registry_mutex_);
  for (const auto& e : channels_) {
    if (e->key == key) return e;
  }
  return nullptr;
}

std::vector<std::string> MobileBridge::registered_channels() const {
  std::lock_guard lock(registry_mutex_);
  std::vector<std::string> out;
  for (const auto& e : channels_) out.push_back(e->key);
  return out;
}

std::string MobileBridge::channel_label(std::string_view channel) const {
  auto d = find_channel(channel);
  return d ? d->label : std::string(channel);
}

void MobileBridge::install_channel_connection_for_tests(std::string_view channel,
                                                        ChannelConnection connection) {
  std::lock_guard lock(registry_mutex_);
  for (auto& e : channels_) {
    if (e->key != channel) continue;
    // Other threads may hold the published descriptor, so a changed copy takes its place. The copy
    // shares the same flag.
    auto changed = std::make_shared<ChannelDescriptor>(*e);
    changed->connection = std::move(connection);
    e = std::move(changed);
    return;
  }
}

// The pointer is borrowed: the descriptor in the table keeps the flag alive, not the caller.
RunningFlag* MobileBridge::connection_flag(std::string_view channel) const {
  auto d = find_channel(channel);
  return d ? d->flag.get() : nullptr;
}

bool MobileBridge::connection_running(std::string_view channel) const {
  const RunningFlag* flag = connection_flag(channel);
  return flag && flag->running();
}

Status MobileBridge::start_channel_connection(std::string_view channel,
                                              const MobileChannelBinding& card) {
  auto d = find_channel(channel);
  if (!d || !d->connection.start) return Err(channel_label(channel) + "连接尚未接入");
  return d->connection.start(card);
}

void MobileBridge::stop_channel_connection(std::string_view channel) {
  auto d = find_channel(channel);
  if (d && d->connection.stop) d->connection.stop();
}

void MobileBridge::clear_channel_work(std::string_view channel) {
  auto d = find_channel(channel);
  if (d && d->connection.clear) d->connection.clear();
}

Status MobileBridge::send_channel_reply(std::string_view channel, const MobileChannelBinding& card,
                                        const foundation::Json& message, std::string_view text) {
  auto d = find_channel(channel);
  if (!d || !d->connection.send) return Err(channel_label(channel) + "通道尚未接入消息发送");
  return d->connection.send(card, message, text);
}

}  // namespace lumenhold::mobile
