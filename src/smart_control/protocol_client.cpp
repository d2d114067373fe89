// The channel's client identity and counters: the ids a connection starts
// with, the snapshot, the reset a new connection makes, and initialize's
// marks; the channel's construction, waits, status cache and secret.
#include "smart_control/protocol.h"

#include <mutex>

#include "foundation/clock.h"
#include "foundation/ids.h"
#include "foundation/text.h"
#include "smart_control/internal/channel_state.h"
#include "smart_control/internal/lenient_json.h"

namespace lumenhold::smart_control {

using namespace internal;

SmartControlClientState new_protocol_client_state() {
  SmartControlClientState s;
  s.client_id = "lumenhold-client-" + foundation::new_uuid_v4();
  s.stream_id = "lumenhold-stream-" + foundation::new_uuid_v4();
  return s;
}

ControlChannel::ControlChannel(Timings timings) : state_(std::make_unique<ChannelState>()) {
  state_->timings = timings;
}

ControlChannel::~ControlChannel() = default;

Timings ControlChannel::timings() const {
  std::lock_guard lock(state_->timings_mutex);
  return state_->timings;
}

void ControlChannel::set_timings_for_tests(const Timings& t) {
  std::lock_guard lock(state_->timings_mutex);
  state_->timings = t;
}

DeliveryTimings ControlChannel::delivery_timings() const {
  DeliveryTimings t;
  {
    std::lock_guard lock(state_->timings_mutex);
    t = state_->delivery_timings;
  }
  return with_real_clock(std::move(t));
}

void ControlChannel::set_delivery_timings_for_tests(const DeliveryTimings& t) {
  std::lock_guard lock(state_->timings_mutex);
  state_->delivery_timings = t;
}

std::uint64_t ControlChannel::next_request_id() {
  std::lock_guard lock(state_->delivery_mutex);
  const std::uint64_t id = state_->next_request_id;
  if (state_->next_request_id != UINT64_MAX) ++state_->next_request_id;
  return id;
}

std::chrono::milliseconds ControlChannel::open_thread_pause(const std::string& thread_id,
                                                            std::chrono::milliseconds now,
                                                            const DeliveryTimings& t) {
  std::lock_guard lock(state_->delivery_mutex);
  const auto& last = state_->last_opened;
  if (last && last->first == thread_id && now - last->second < t.reopen_window) return t.open_same;
  return t.open_other;
}

void ControlChannel::thread_opened(const std::string& thread_id, std::chrono::milliseconds now) {
  std::lock_guard lock(state_->delivery_mutex);
  state_->last_opened = std::pair{thread_id, now};
}

std::atomic<bool>& ControlChannel::connected() { return state_->connected; }

std::atomic<std::uint64_t>& ControlChannel::generation() { return state_->generation; }

ChannelClient& ControlChannel::client() { return state_->client; }
RpcOutcomes& ControlChannel::outcomes() { return state_->outcomes; }
TurnTable& ControlChannel::turns() { return state_->turns; }
ApprovalQueue& ControlChannel::approvals() { return state_->approvals; }
EventLog& ControlChannel::events() { return state_->events; }

SmartControlClientState& ChannelClient::state() {
  if (!state_) state_ = new_protocol_client_state();
  return *state_;
}

SmartControlClientState ChannelClient::snapshot() {
  std::lock_guard lock(mutex_);
  return state();
}

void ChannelClient::reset() {
  std::lock_guard lock(mutex_);
  state_ = new_protocol_client_state();
}

void ChannelClient::set_last_initialize_id(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  state().last_initialize_id = id;
}

void ChannelClient::mark_initialized() {
  std::lock_guard lock(mutex_);
  state().initialized = true;
}

void ChannelClient::record_initialize_answer(std::uint64_t id, const Json& result) {
  std::lock_guard lock(mutex_);
  SmartControlClientState& s = state();
  if (s.last_initialize_id == id || s.last_initialize_id == 0) s.initialized = true;
  const Json* cursor = member(result, "cursor");
  if (!cursor) cursor = member(result, "subscribeCursor");
  if (cursor && cursor->is_string()) s.cursor = cursor->get<std::string>();
}

void ChannelClient::record_pong_status(const std::string& status) {
  std::lock_guard lock(mutex_);
  SmartControlClientState& s = state();
  s.last_pong_status = status;
  if (status.find("unknown") != std::string::npos) s.initialized = false;
}

void ChannelClient::adopt_ids(std::string_view client_id, std::string_view stream_id) {
  std::lock_guard lock(mutex_);
  SmartControlClientState& s = state();
  if (std::string t = foundation::trim(client_id); !t.empty()) s.client_id = t;
  if (std::string t = foundation::trim(stream_id); !t.empty()) s.stream_id = t;
}

void ControlChannel::reset() {
  state_->client.reset();
  state_->turns.clear();
  {
    Chunks& ch = state_->chunks;
    std::lock_guard lock(ch.mutex);
    ch.table.clear();
    ch.held_bytes = 0;
  }
}

void ControlChannel::record_status(const SmartControlProbeResult& result) {
  StatusCache& c = state_->status;
  {
    std::lock_guard lock(c.mutex);
    c.record = result;
  }
  c.time.store(foundation::now_millis());
}

std::optional<SmartControlProbeResult> ControlChannel::fresh_status() {
  StatusCache& c = state_->status;
  const std::uint64_t t = c.time.load();
  if (t == 0) return std::nullopt;
  const std::uint64_t now = foundation::now_millis();
  const std::uint64_t elapsed = now > t ? now - t : 0;
  if (elapsed >= static_cast<std::uint64_t>(timings().status_cache.count())) return std::nullopt;
  std::lock_guard lock(c.mutex);
  return c.record;
}

void ControlChannel::reset_status_cache() { state_->status.time.store(0); }

std::string ControlChannel::secret() {
  std::lock_guard lock(state_->secret_mutex);
  if (state_->secret.empty()) state_->secret = load_or_make_local_control_secret();
  return state_->secret;
}

void ControlChannel::forget_secret_for_tests() {
  std::lock_guard lock(state_->secret_mutex);
  state_->secret.clear();
}

std::string ControlChannel::backend_url(std::string_view configured_url) {
  return normalize_local_control_url(configured_url) + "/" + secret() + "/backend-api";
}

}  // namespace lumenhold::smart_control
