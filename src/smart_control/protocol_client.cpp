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

// Both ids get a fresh UUID, so two connections do not share a client or stream id unless the
// other side's ids are adopted later.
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

// The values are copied under the lock, and with_real_clock works on that copy after the lock is
// released.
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

// Returns the current value and then advances. At the largest value the counter stays where it is
// instead of wrapping round to 0.
std::uint64_t DeliveryRecord::next_request_id() {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_request_id_;
  if (next_request_id_ != UINT64_MAX) ++next_request_id_;
  return id;
}

// Only the last opened thread is remembered, so opening A, then B, then A again gives the
// open_other pause. With a window of 5 s and A opened at 10 s, asking for A at 12 s gives
// open_same, and at 15 s open_other, since the window's end is excluded. The caller's now must
// come from the same clock as the one given to thread_opened.
std::chrono::milliseconds DeliveryRecord::open_thread_pause(const std::string& thread_id,
                                                            std::chrono::milliseconds now,
                                                            const DeliveryTimings& t) {
  std::lock_guard lock(mutex_);
  const auto& last = last_opened_;
  if (last && last->first == thread_id && now - last->second < t.reopen_window) return t.open_same;
  return t.open_other;
}

void DeliveryRecord::thread_opened(const std::string& thread_id, std::chrono::milliseconds now) {
  std::lock_guard lock(mutex_);
  last_opened_ = std::pair{thread_id, now};
}

std::uint64_t ControlChannel::next_request_id() { return state_->delivery.next_request_id(); }

std::chrono::milliseconds ControlChannel::open_thread_pause(const std::string& thread_id,
                                                            std::chrono::milliseconds now,
                                                            const DeliveryTimings& t) {
  return state_->delivery.open_thread_pause(thread_id, now, t);
}

void ControlChannel::thread_opened(const std::string& thread_id, std::chrono::milliseconds now) {
  state_->delivery.thread_opened(thread_id, now);
}

// The caller gets the atomic itself, not a copy, and can change it; send also clears it when the
// current connection's write fails.
std::atomic<bool>& ControlChannel::connected() { return state_->connected; }

std::atomic<std::uint64_t>& ControlChannel::generation() { return state_->generation; }

ChannelClient& ControlChannel::client() { return state_->client; }
RpcOutcomes& ControlChannel::outcomes() { return state_->outcomes; }
TurnTable& ControlChannel::turns() { return state_->turns; }
ApprovalQueue& ControlChannel::approvals() { return state_->approvals; }
EventLog& ControlChannel::events() { return state_->events; }

// Creates the state on first use. It takes no lock itself, so the caller must hold mutex_, and the
// reference must not be used after that lock is released.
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
  // An answer counts when it matches the last initialize sent, or when no such id was recorded
  // (0). The cursor below is taken over in either case.
  if (s.last_initialize_id == id || s.last_initialize_id == 0) s.initialized = true;
  const Json* cursor = member(result, "cursor");
  if (!cursor) cursor = member(result, "subscribeCursor");
  if (cursor && cursor->is_string()) s.cursor = cursor->get<std::string>();
}

void ChannelClient::record_pong_status(const std::string& status) {
  std::lock_guard lock(mutex_);
  SmartControlClientState& s = state();
  s.last_pong_status = status;
  // A status that contains "unknown" clears the mark that initialize set; other statuses leave it
  // alone.
  if (status.find("unknown") != std::string::npos) s.initialized = false;
}

// Takes over the ids the other side used, so later envelopes carry them. A blank id leaves the
// present one in place.
void ChannelClient::adopt_ids(std::string_view client_id, std::string_view stream_id) {
  std::lock_guard lock(mutex_);
  SmartControlClientState& s = state();
  if (std::string t = foundation::trim(client_id); !t.empty()) s.client_id = t;
  if (std::string t = foundation::trim(stream_id); !t.empty()) s.stream_id = t;
}

// Drops what belongs to one connection: identity, sequence counter, turn buffers and half-joined
// chunks. Outcomes, approvals, the event log and the delivery record are kept.
void ControlChannel::reset() {
  state_->client.reset();
  state_->turns.clear();
  state_->chunks.clear();
}

void StatusCache::record(const SmartControlProbeResult& result) {
  {
    std::lock_guard lock(mutex_);
    record_ = result;
  }
  // The time is stored after the record, so a reader that sees the new time also finds the new
  // record. A time of 0 means nothing has been recorded.
  time_.store(foundation::now_millis());
}

std::optional<SmartControlProbeResult> StatusCache::fresh(std::chrono::milliseconds limit) {
  const std::uint64_t t = time_.load();
  if (t == 0) return std::nullopt;
  const std::uint64_t now = foundation::now_millis();
  // If the clock was set back, the age counts as 0: with t = 10000 and now = 9000 a plain
  // subtraction would wrap to a huge unsigned number and make the record look stale.
  const std::uint64_t elapsed = now > t ? now - t : 0;
  if (elapsed >= static_cast<std::uint64_t>(limit.count())) return std::nullopt;
  std::lock_guard lock(mutex_);
  return record_;
}

void ControlChannel::record_status(const SmartControlProbeResult& result) {
  state_->status.record(result);
}

std::optional<SmartControlProbeResult> ControlChannel::fresh_status() {
  return state_->status.fresh(timings().status_cache);
}

void ControlChannel::reset_status_cache() { state_->status.reset(); }

// Loads the secret on first use and keeps it until forget. The lock is held while loading, so
// callers arriving together do not each load or make one; an empty result is tried again at the
// next call.
std::string LocalSecret::get() {
  std::lock_guard lock(mutex_);
  if (secret_.empty()) secret_ = load_or_make_local_control_secret();
  return secret_;
}

void LocalSecret::forget() {
  std::lock_guard lock(mutex_);
  secret_.clear();
}

std::string ControlChannel::secret() { return state_->secret.get(); }

void ControlChannel::forget_secret_for_tests() { state_->secret.forget(); }

// The secret becomes a path segment of the result, so whoever shows or logs this URL shows the
// secret too.
std::string ControlChannel::backend_url(std::string_view configured_url) {
  return normalize_local_control_url(configured_url) + "/" + secret() + "/backend-api";
}

}  // namespace lumenhold::smart_control
