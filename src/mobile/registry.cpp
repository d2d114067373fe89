#include "mobile/registry.h"

#include <mutex>

namespace lumenhold::mobile {

namespace {

using Entry = std::shared_ptr<const ChannelDescriptor>;

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;  // registration order
};

// Never destroyed: readers and workers may ask it until the program ends.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

std::optional<std::uint64_t> RunningFlag::raise() {
  std::uint64_t seen = state_.load();
  for (;;) {
    if (seen & 1) return std::nullopt;
    const std::uint64_t generation = (seen >> 1) + 1;
    if (state_.compare_exchange_weak(seen, (generation << 1) | 1)) return generation;
  }
}

bool RunningFlag::lower(std::uint64_t generation) {
  std::uint64_t expected = (generation << 1) | 1;
  return state_.compare_exchange_strong(expected, generation << 1);
}

void RunningFlag::lower() { state_.fetch_and(~std::uint64_t{1}); }

bool RunningFlag::running() const { return state_.load() & 1; }

bool RunningFlag::is_current(std::uint64_t generation) const {
  return state_.load() == ((generation << 1) | 1);
}

LifecycleFlags& lifecycle_flags() {
  static LifecycleFlags flags;
  return flags;
}

void register_channel(ChannelDescriptor descriptor) {
  auto entry = std::make_shared<const ChannelDescriptor>(std::move(descriptor));
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (Entry& e : r.entries) {
    if (e->key == entry->key) {
      e = std::move(entry);
      return;
    }
  }
  r.entries.push_back(std::move(entry));
}

std::shared_ptr<const ChannelDescriptor> find_channel(std::string_view key) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const Entry& e : r.entries) {
    if (e->key == key) return e;
  }
  return nullptr;
}

std::vector<std::string> registered_channels() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> out;
  for (const Entry& e : r.entries) out.push_back(e->key);
  return out;
}

std::string channel_label(std::string_view channel) {
  auto d = find_channel(channel);
  return d ? d->label : std::string(channel);
}

void install_channel_connection(std::string_view channel, ChannelConnection connection) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (Entry& e : r.entries) {
    if (e->key != channel) continue;
    auto changed = std::make_shared<ChannelDescriptor>(*e);
    changed->connection = std::move(connection);
    e = std::move(changed);
    return;
  }
}

RunningFlag* connection_flag(std::string_view channel) {
  auto d = find_channel(channel);
  return d ? d->flag : nullptr;
}

bool connection_running(std::string_view channel) {
  const RunningFlag* flag = connection_flag(channel);
  return flag && flag->running();
}

Status start_channel_connection(std::string_view channel, const MobileChannelBinding& card) {
  auto d = find_channel(channel);
  if (!d || !d->connection.start) return Err(channel_label(channel) + "连接尚未接入");
  return d->connection.start(card);
}

void stop_channel_connection(std::string_view channel) {
  auto d = find_channel(channel);
  if (d && d->connection.stop) d->connection.stop();
}

void clear_channel_work(std::string_view channel) {
  auto d = find_channel(channel);
  if (d && d->connection.clear) d->connection.clear();
}

Status send_channel_reply(std::string_view channel, const MobileChannelBinding& card,
                          const foundation::Json& message, std::string_view text) {
  auto d = find_channel(channel);
  if (!d || !d->connection.send) return Err(channel_label(channel) + "通道尚未接入消息发送");
  return d->connection.send(card, message, text);
}

}  // namespace lumenhold::mobile
