// The one current channel connection: the writer slot a new connection fills
// and a closed one empties, the channel-thread mark, and
// send_protocol_message, which every outgoing frame goes through.
#include "smart_control/protocol.h"

#include <memory>
#include <mutex>

#include "foundation/clock.h"
#include "smart_control/internal/channel_state.h"
#include "smart_control/internal/lenient_json.h"

namespace lumenhold::smart_control {

using namespace internal;

namespace {

// One flag per thread, set while a ChannelThreadScope lives there; send reads it to decide whether
// to wait for the write.
thread_local bool tls_channel_thread = false;

std::string message_id_text(const Json& message) {
  // An envelope from wrap has no id at its top level, so it is logged under its seq_id; a ping has
  // neither and gets an empty text.
  if (const Json* id = member(message, "id")) return compact_json(*id);
  if (const Json* seq = member(message, "seq_id")) return compact_json(*seq);
  return "";
}

}  // namespace

// The earlier value is kept and put back, so an inner scope that ends does not clear the mark of
// the scope around it.
ChannelThreadScope::ChannelThreadScope() : previous_(tls_channel_thread) {
  tls_channel_thread = true;
}
ChannelThreadScope::~ChannelThreadScope() { tls_channel_thread = previous_; }

void ControlChannel::install_writer(std::shared_ptr<ChannelWriter> writer,
                                    std::uint64_t generation) {
  WriterSlot& s = state_->writer;
  // Writer and generation change under one lock, so send reads them as a matching pair.
  std::lock_guard lock(s.slot_mutex);
  s.writer = std::move(writer);
  s.generation = generation;
}

void ControlChannel::remove_writer(std::uint64_t generation) {
  std::shared_ptr<ChannelWriter> gone;  // released outside the lock
  WriterSlot& s = state_->writer;
  std::lock_guard lock(s.slot_mutex);
  // A closing connection may come here after a newer one has filled the slot; the generation check
  // keeps it from emptying the newer one's slot.
  if (s.generation != generation) return;
  gone = std::move(s.writer);
}

void ControlChannel::detach_writer() {
  WriterSlot& s = state_->writer;
  std::shared_ptr<ChannelWriter> gone;
  {
    std::lock_guard lock(s.slot_mutex);
    gone = std::move(s.writer);
  }
  // Waits until a sender that already copied the writer has finished its write. The slot lock must
  // be released first: send takes write_mutex and then slot_mutex, so holding both here in the
  // opposite order could deadlock.
  std::lock_guard wait_for_senders(s.write_mutex);
}

Status ControlChannel::send(const Json& message) {
  std::string text;
  try {
    // dump throws on text that is not valid UTF-8. Doing it before any lock means such a failure
    // touches neither the writer nor the connection.
    text = message.dump();
  } catch (const std::exception& e) {
    return Err(std::string("序列化协议消息失败: ") + e.what());
  }
  WriterSlot& s = state_->writer;
  const bool wait = !tls_channel_thread;
  // A channel thread's own sends only queue, so they need no write lock.
  std::unique_lock<std::mutex> write_lock(s.write_mutex, std::defer_lock);
  if (wait) write_lock.lock();
  std::shared_ptr<ChannelWriter> writer;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(s.slot_mutex);
    // The copied pointer keeps the writer alive through send_text even if the slot is emptied
    // meanwhile, and the slot lock is not held during the write.
    writer = s.writer;
    generation = s.generation;
  }
  if (!writer) return Err("高级控制通道未连接");
  if (auto sent = writer->send_text(text, wait); !sent) {
    remove_writer(generation);
    // If generation 4 fails after 5 has taken over, the connected flag belongs to 5 and stays as
    // it is.
    if (state_->generation.load() == generation) state_->connected.store(false);
    return Err("发送 WebSocket 文本帧失败: " + sent.error());
  }
  SmartControlEvent event;
  event.received_at = foundation::now_millis_string();
  event.event_type = "outbound";
  event.message_id = message_id_text(message);
  event.method = message_method_of(message);
  event.raw_preview = preview_of(text);
  state_->events.record(std::move(event));
  return Ok();
}

}  // namespace lumenhold::smart_control
