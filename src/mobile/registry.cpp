#include "mobile/registry.h"

#include <array>
#include <mutex>

namespace lumenhold::mobile {

namespace {

struct Slot {
  const char* channel;
  RunningFlag flag;
  ChannelConnection connection;  // guarded by registry_mutex()
};

std::array<Slot, 3>& slots() {
  static std::array<Slot, 3> instance{{{"lark", {}, {}}, {"wechat", {}, {}}, {"qq", {}, {}}}};
  return instance;
}

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

Slot* find_slot(std::string_view channel) {
  for (Slot& s : slots()) {
    if (channel == s.channel) return &s;
  }
  return nullptr;
}

// A copy of the entry, so the call runs without the registry's lock.
ChannelConnection entry(std::string_view channel) {
  Slot* s = find_slot(channel);
  if (!s) return {};
  std::lock_guard lock(registry_mutex());
  return s->connection;
}

struct CodexHook {
  std::mutex mutex;
  CodexPromptFn fn;
};
CodexHook& codex_hook() {
  static CodexHook instance;
  return instance;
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

std::string channel_label(std::string_view channel) {
  if (channel == "wechat") return "微信";
  if (channel == "qq") return "QQ";
  if (channel == "lark") return "飞书";
  return std::string(channel);
}

void install_channel_connection(std::string_view channel, ChannelConnection connection) {
  Slot* s = find_slot(channel);
  if (!s) return;
  std::lock_guard lock(registry_mutex());
  s->connection = std::move(connection);
}

RunningFlag* connection_flag(std::string_view channel) {
  Slot* s = find_slot(channel);
  return s ? &s->flag : nullptr;
}

bool connection_running(std::string_view channel) {
  const RunningFlag* flag = connection_flag(channel);
  return flag && flag->running();
}

Status start_channel_connection(std::string_view channel, const MobileChannelBinding& card) {
  ChannelConnection c = entry(channel);
  if (!c.start) return Err(channel_label(channel) + "连接尚未接入");
  return c.start(card);
}

void stop_channel_connection(std::string_view channel) {
  ChannelConnection c = entry(channel);
  if (c.stop) c.stop();
}

void clear_channel_work(std::string_view channel) {
  ChannelConnection c = entry(channel);
  if (c.clear) c.clear();
}

Status send_channel_reply(std::string_view channel, const MobileChannelBinding& card,
                          const foundation::Json& message, std::string_view text) {
  ChannelConnection c = entry(channel);
  if (!c.send) return Err(channel_label(channel) + "通道尚未接入消息发送");
  return c.send(card, message, text);
}

void set_codex_prompt_hook(CodexPromptFn hook) {
  CodexHook& h = codex_hook();
  std::lock_guard lock(h.mutex);
  h.fn = std::move(hook);
}

Result<std::string> send_prompt_to_codex(const std::string& thread_id, const std::string& text,
                                         const std::string& cwd) {
  CodexPromptFn fn;
  {
    CodexHook& h = codex_hook();
    std::lock_guard lock(h.mutex);
    fn = h.fn;
  }
  if (!fn) return Err("Codex 执行通道尚未接入");
  return fn(thread_id, text, cwd);
}

}  // namespace lumenhold::mobile
