/*
 * Speaks the JSON protocol of the control channel in both directions. Inbound text is logged,
 * taken out of its envelope, acknowledged and, for chunks, reassembled; the message inside then
 * goes to the approval queue and to turn handling, which gathers deltas until an outcome is stored
 * under the request id. A caller registers an id, sends, and waits for that outcome. Outbound
 * messages are wrapped with the client's ids and the next sequence number and leave through the
 * installed writer. The state is process-wide, with separate mutexes for its parts.
 */
#include "smart_control/protocol.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "foundation/ascii.h"
#include "foundation/base64.h"
#include "foundation/clock.h"
#include "foundation/ids.h"
#include "foundation/text.h"
#include "smart_control/control_state.h"

namespace lumenhold::smart_control {

using foundation::OrderedJson;
using foundation::trim;

namespace {

constexpr std::size_t kEventLogSize = 80;
constexpr std::size_t kPreviewChars = 800;
constexpr std::size_t kBodyChars = 360;
constexpr std::size_t kApprovalCap = 20;
constexpr std::uint64_t kMaxSegments = 1024;
constexpr std::uint64_t kMaxChunkedBytes = 100ull * 1024 * 1024;
// Larger than the limit for one chunked message, so the assembly being filled fits once the others
// have been dropped.
constexpr std::uint64_t kAllAssembliesBytes = 128ull * 1024 * 1024;
constexpr std::size_t kMaxAssemblies = 32;

// Set by ChannelThreadScope; send_protocol_message reads it to choose between waiting for the
// write and merely queuing it.
thread_local bool tls_channel_thread = false;

// --- lenient reading ---

const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(std::string(key));
  return it == v.end() ? nullptr : &*it;
}

bool has_key(const Json& v, std::string_view key) { return member(v, key) != nullptr; }

const Json* path_of(const Json& v, std::initializer_list<std::string_view> keys) {
  const Json* at = &v;
  for (std::string_view k : keys) {
    at = member(*at, k);
    if (!at) return nullptr;
  }
  return at;
}

// A usable text: a string not blank after trimming; trimmed.
std::optional<std::string> usable_text(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  std::string t = trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

std::string first_usable(const Json& v, std::initializer_list<std::string_view> keys) {
  return first_usable_text(v, keys);
}

std::string string_or_empty(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : "";
}

std::optional<std::uint64_t> unsigned_of(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

// Digits with at most one leading "+", fitting in 64 bits.
std::optional<std::uint64_t> parse_unsigned_text(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so n cannot wrap. With n = 1844674407370955161 a last digit 5
    // gives exactly UINT64_MAX and passes; for 6 the bound drops to 1844674407370955160 and the
    // text is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string with_ellipsis(std::string_view text, std::size_t n) {
  std::string cut = foundation::truncate_chars(text, n);
  // Comparing bytes is enough: the cut is shorter only when characters were dropped, so a text of
  // exactly n characters gets no ellipsis.
  if (cut.size() < text.size()) cut += "…";
  return cut;
}

// --- process-wide state ---

struct ClientSlot {
  std::mutex mutex;
  std::optional<SmartControlClientState> state;
  // Call with the mutex held and drop the reference before releasing it: the first call creates
  // the state, and a reset overwrites it.
  SmartControlClientState& get() {
    if (!state) state = new_protocol_client_state();
    return *state;
  }
};

ClientSlot& client_slot() {
  static ClientSlot s;
  return s;
}

struct WriterSlot {
  std::mutex write_mutex;  // the channel write lock: one waiting sender at a time
  std::mutex slot_mutex;   // guards the pointer only
  std::shared_ptr<ChannelWriter> writer;
  // Names the connection that installed the writer, so the late cleanup of an older connection can
  // be told apart.
  std::uint64_t generation = 0;
};

WriterSlot& writer_slot() {
  static WriterSlot s;
  return s;
}

struct EventLog {
  std::mutex last_mutex;
  std::optional<SmartControlEvent> last;
  std::mutex log_mutex;
  std::deque<SmartControlEvent> log;
};

EventLog& event_log() {
  static EventLog e;
  return e;
}

struct RpcOutcome {
  std::string text;
  std::string error;
  // False while a request is registered but unanswered. It is what separates an answer with empty
  // text from no answer yet.
  bool done = false;
};

struct Outcomes {
  std::mutex mutex;
  std::condition_variable changed;
  std::unordered_map<std::uint64_t, RpcOutcome> table;
};

Outcomes& outcomes() {
  static Outcomes o;
  return o;
}

struct TurnBuffer {
  std::vector<std::string> deltas;
  // The whole reply from a finishing result. When it is not blank it is used instead of the joined
  // deltas.
  std::string text;
  std::string error;
};

struct Turns {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, TurnBuffer> buffers;
  // A turn Codex accepted without its reply: turn id -> the request waiting on it.
  std::unordered_map<std::string, std::uint64_t> accepted;
};

Turns& turns() {
  static Turns t;
  return t;
}

struct ChunkAssembly {
  std::string data;
  std::uint64_t segment_count = 0;
  std::uint64_t message_size_bytes = 0;
  // The one segment id accepted next. Segments must arrive in order from 0, without gaps or
  // repeats.
  std::uint64_t next_segment_id = 0;
  std::uint64_t order = 0;
};

struct Chunks {
  std::mutex mutex;
  std::map<std::string, ChunkAssembly> table;
  // The sum of the data sizes in the table. Code that appends to, moves out or erases an
  // assembly's data must adjust it under the same lock.
  std::uint64_t held_bytes = 0;
  std::uint64_t next_order = 0;

  void remove(std::map<std::string, ChunkAssembly>::iterator it) {
    // Subtracted first, because erase ends the life of the entry the iterator points to.
    held_bytes -= it->second.data.size();
    table.erase(it);
  }
  // Drops the oldest assemblies other than `keep` until `extra` more bytes
  // and, when `adding`, one more entry fit.
  void make_room(const std::string& keep, std::uint64_t extra, bool adding) {
    while (!table.empty()) {
      const bool too_many = adding && table.size() >= kMaxAssemblies;
      const bool too_big = held_bytes + extra > kAllAssembliesBytes;
      if (!too_many && !too_big) return;
      // The map is sorted by key, not by age, so the oldest entry is found by scanning for the
      // lowest order. With 32 assemblies held and one to add, one is dropped and 31 remain.
      auto oldest = table.end();
      for (auto it = table.begin(); it != table.end(); ++it)
        if (it->first != keep && (oldest == table.end() || it->second.order < oldest->second.order))
          oldest = it;
      // Nothing but `keep` is left to drop, so the loop has to end here.
      if (oldest == table.end()) return;
      remove(oldest);
    }
  }
};

Chunks& chunks() {
  static Chunks c;
  return c;
}

struct Approvals {
  std::mutex mutex;
  std::deque<SmartControlApproval> list;
};

Approvals& approvals() {
  static Approvals a;
  return a;
}

void pass_on(const Json& message) {
  parse_approval_request(message);
  handle_turn_event(message);
}

// The id stays in its JSON form, so a text id keeps its quotes in the log. An envelope from
// wrap_client_message has no "id" at its top level and is logged under its seq_id.
std::string message_id_text(const Json& message) {
  if (const Json* id = member(message, "id")) return compact_json(*id);
  if (const Json* seq = member(message, "seq_id")) return compact_json(*seq);
  return "";
}

}  // namespace

// --- JSON forms ---

OrderedJson to_json(const SmartControlClientState& s) {
  OrderedJson j = OrderedJson::object();
  j["clientId"] = s.client_id;
  j["streamId"] = s.stream_id;
  j["nextSeqId"] = s.next_seq_id;
  j["initialized"] = s.initialized;
  j["cursor"] = s.cursor;
  j["lastPongStatus"] = s.last_pong_status;
  j["lastInitializeId"] = s.last_initialize_id;
  j["activeThreadId"] = s.active_thread_id;
  return j;
}

OrderedJson to_json(const SmartControlEvent& e) {
  OrderedJson j = OrderedJson::object();
  j["receivedAt"] = e.received_at;
  j["eventType"] = e.event_type;
  j["messageId"] = e.message_id;
  j["method"] = e.method;
  j["rawPreview"] = e.raw_preview;
  return j;
}

OrderedJson to_json(const SmartControlApproval& a) {
  OrderedJson j = OrderedJson::object();
  j["requestId"] = a.request_id;
  j["method"] = a.method;
  j["title"] = a.title;
  j["body"] = a.body;
  j["options"] = a.options;
  j["receivedAt"] = a.received_at;
  j["rawPreview"] = a.raw_preview;
  return j;
}

Json json_array_from_approvals(const std::vector<SmartControlApproval>& list) {
  Json out = Json::array();
  // OrderedJson and Json are different types, so the object crosses over as text.
  for (const auto& a : list) out.push_back(Json::parse(to_json(a).dump()));
  return out;
}

std::string compact_json(const Json& value) {
  // The replace handler turns invalid UTF-8 into a replacement character; the strict default would
  // throw out of logging and previews.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string first_usable_text(const Json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (auto t = usable_text(member(value, k))) return *t;
  return "";
}

std::string preview_of(std::string_view text) { return with_ellipsis(text, kPreviewChars); }

// --- channel writer ---

ChannelThreadScope::ChannelThreadScope() : previous_(tls_channel_thread) {
  // The earlier value is kept and put back at the end, so leaving a nested scope does not unmark a
  // thread whose outer scope still runs.
  tls_channel_thread = true;
}
ChannelThreadScope::~ChannelThreadScope() { tls_channel_thread = previous_; }

void install_channel_writer(std::shared_ptr<ChannelWriter> writer, std::uint64_t generation) {
  WriterSlot& s = writer_slot();
  std::lock_guard lock(s.slot_mutex);
  s.writer = std::move(writer);
  s.generation = generation;
}

void remove_channel_writer(std::uint64_t generation) {
  std::shared_ptr<ChannelWriter> gone;  // released outside the lock
  WriterSlot& s = writer_slot();
  std::lock_guard lock(s.slot_mutex);
  // A newer connection has installed its own writer by now, and the older one's cleanup must not
  // take it away.
  if (s.generation != generation) return;
  gone = std::move(s.writer);
}

void detach_channel_writer() {
  WriterSlot& s = writer_slot();
  std::shared_ptr<ChannelWriter> gone;
  {
    std::lock_guard lock(s.slot_mutex);
    gone = std::move(s.writer);
  }
  // Senders that arrive now find no writer; passing through the write lock waits out a sender
  // still using the old one. The slot lock must be released first: senders take the write lock and
  // then the slot lock, so holding both in the opposite order could deadlock. Sends from channel
  // threads skip this lock and are not waited for.
  std::lock_guard wait_for_senders(s.write_mutex);
}

// --- client state ---

SmartControlClientState new_protocol_client_state() {
  SmartControlClientState s;
  s.client_id = "lumenhold-client-" + foundation::new_uuid_v4();
  s.stream_id = "lumenhold-stream-" + foundation::new_uuid_v4();
  return s;
}

SmartControlClientState protocol_client_snapshot() {
  ClientSlot& c = client_slot();
  std::lock_guard lock(c.mutex);
  return c.get();
}

// The locks are taken one after another, not nested. Stored RPC outcomes stay, so a caller already
// waiting still ends by its answer or its time limit.
void reset_protocol_channel() {
  {
    ClientSlot& c = client_slot();
    std::lock_guard lock(c.mutex);
    c.state = new_protocol_client_state();
  }
  {
    Chunks& ch = chunks();
    std::lock_guard lock(ch.mutex);
    ch.table.clear();
    ch.held_bytes = 0;
  }
  {
    Turns& t = turns();
    std::lock_guard lock(t.mutex);
    t.buffers.clear();
    t.accepted.clear();
  }
}

// Must be set before the initialize request goes out: handle_turn_event compares the answer's id
// with it before marking the client initialized.
void set_last_initialize_id(std::uint64_t id) {
  ClientSlot& c = client_slot();
  std::lock_guard lock(c.mutex);
  c.get().last_initialize_id = id;
}

void mark_protocol_initialized() {
  ClientSlot& c = client_slot();
  std::lock_guard lock(c.mutex);
  c.get().initialized = true;
}

// --- envelopes ---

Json wrap_client_message(const Json& message) {
  std::string client_id, stream_id, cursor;
  std::uint64_t seq = 0;
  {
    // The ids, the cursor and the sequence number are taken in one locked step, so two threads
    // wrapping at once get different numbers. The number is spent even if the send later fails.
    ClientSlot& c = client_slot();
    std::lock_guard lock(c.mutex);
    SmartControlClientState& s = c.get();
    if (trim(s.client_id).empty()) s.client_id = "lumenhold-client-" + foundation::new_uuid_v4();
    if (trim(s.stream_id).empty()) s.stream_id = "lumenhold-stream-" + foundation::new_uuid_v4();
    seq = s.next_seq_id;
    // Stays at the maximum instead of wrapping round to 0.
    if (s.next_seq_id != UINT64_MAX) ++s.next_seq_id;
    client_id = s.client_id;
    stream_id = s.stream_id;
    if (!trim(s.cursor).empty()) cursor = s.cursor;
  }
  Json e = Json::object();
  e["client_id"] = client_id;
  if (!cursor.empty()) e["cursor"] = cursor;
  e["message"] = message;
  e["seq_id"] = seq;
  e["stream_id"] = stream_id;
  e["type"] = "client_message";
  return e;
}

// Carries no seq_id and leaves the counter alone, so pings cause no gaps in the numbering of
// client messages.
Json ping_message() {
  const SmartControlClientState s = protocol_client_snapshot();
  Json e = Json::object();
  e["client_id"] = s.client_id;
  if (!trim(s.cursor).empty()) e["cursor"] = s.cursor;
  e["stream_id"] = s.stream_id;
  e["type"] = "ping";
  return e;
}

Json build_ack_message(const std::string& client_id, const std::string& stream_id,
                       std::uint64_t seq_id, std::optional<std::uint64_t> segment_id) {
  Json e = Json::object();
  e["client_id"] = client_id;
  // Present only when the acknowledged envelope named a segment, which tells the ack of one chunk
  // from the ack of a whole message.
  if (segment_id) e["segment_id"] = *segment_id;
  e["seq_id"] = seq_id;
  e["stream_id"] = stream_id;
  e["type"] = "ack";
  return e;
}

Status send_protocol_message(const Json& message) {
  std::string text;
  // dump throws on text that is not valid UTF-8. It runs before a lock is taken, and the exception
  // becomes an ordinary error.
  try {
    text = message.dump();
  } catch (const std::exception& e) {
    return Err(std::string("序列化协议消息失败: ") + e.what());
  }
  WriterSlot& s = writer_slot();
  const bool wait = !tls_channel_thread;
  // A channel thread's own sends only queue, so they need no write lock.
  std::unique_lock<std::mutex> write_lock(s.write_mutex, std::defer_lock);
  // Held until the function returns, so the next waiting sender starts after this one has
  // finished. detach_channel_writer relies on that.
  if (wait) write_lock.lock();
  std::shared_ptr<ChannelWriter> writer;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(s.slot_mutex);
    // The copied pointer keeps the writer alive through send_text even if the slot is emptied or
    // refilled meanwhile.
    writer = s.writer;
    generation = s.generation;
  }
  if (!writer) return Err("高级控制通道未连接");
  if (auto sent = writer->send_text(text, wait); !sent) {
    // Both steps go by the generation read together with the writer. If a reconnect has already
    // moved on, its writer stays installed and the connected flag stays as it is.
    remove_channel_writer(generation);
    if (channel_generation().load() == generation) channel_connected().store(false);
    return Err("发送 WebSocket 文本帧失败: " + sent.error());
  }
  SmartControlEvent event;
  event.received_at = foundation::now_millis_string();
  event.event_type = "outbound";
  event.message_id = message_id_text(message);
  event.method = message_method_of(message);
  event.raw_preview = preview_of(text);
  record_protocol_event(std::move(event));
  return Ok();
}

// --- event log ---

void record_protocol_event(SmartControlEvent event) {
  EventLog& e = event_log();
  {
    std::lock_guard lock(e.last_mutex);
    // A copy, since the event itself is moved into the log below. The newest event has its own
    // mutex, so reading it does not wait for a copy of the whole log.
    e.last = event;
  }
  std::lock_guard lock(e.log_mutex);
  e.log.push_back(std::move(event));
  while (e.log.size() > kEventLogSize) e.log.pop_front();
}

std::optional<SmartControlEvent> last_protocol_event() {
  EventLog& e = event_log();
  std::lock_guard lock(e.last_mutex);
  return e.last;
}

std::vector<SmartControlEvent> protocol_events() {
  EventLog& e = event_log();
  std::lock_guard lock(e.log_mutex);
  return {e.log.begin(), e.log.end()};
}

std::optional<Json> inner_message_of(const Json& message) {
  if (const Json* m = member(message, "message")) return *m;
  return std::nullopt;
}

// The outer name wins. An envelope {"type": "client_message", "message": {"method": "turn/start"}}
// has none of the three keys outside, so the inner "turn/start" is returned.
std::string message_method_of(const Json& message) {
  if (std::string m = first_usable(message, {"method", "name", "op"}); !m.empty()) return m;
  if (auto inner = inner_message_of(message)) return first_usable(*inner, {"method", "name", "op"});
  return "";
}

// --- outcomes ---

void register_pending_rpc(std::uint64_t id) {
  Outcomes& o = outcomes();
  std::lock_guard lock(o.mutex);
  // Register before sending. This overwrites whatever stands under the id, so an answer that came
  // in earlier would be lost.
  o.table[id] = RpcOutcome{};
}

void store_rpc_outcome(std::uint64_t id, std::string text, std::string error) {
  Outcomes& o = outcomes();
  {
    std::lock_guard lock(o.mutex);
    o.table[id] = RpcOutcome{std::move(text), std::move(error), true};
  }
  // Waiters for different ids share one condition variable, so all are woken and each checks its
  // own entry. Notifying after the unlock spares them from waking into a held mutex.
  o.changed.notify_all();
}

std::optional<RpcReply> wait_for_rpc_response(std::uint64_t id, std::chrono::milliseconds limit) {
  Outcomes& o = outcomes();
  std::unique_lock lock(o.mutex);
  // The predicate is checked before sleeping, so an answer stored between the send and this call
  // is returned at once. The entry is looked up anew each time because the table may change while
  // the lock is released.
  o.changed.wait_for(lock, limit, [&] {
    auto it = o.table.find(id);
    return it != o.table.end() && it->second.done;
  });
  auto it = o.table.find(id);
  if (it == o.table.end()) return std::nullopt;
  RpcOutcome outcome = std::move(it->second);
  // Erased on a timeout too, so an abandoned request no longer counts as pending.
  o.table.erase(it);
  if (!outcome.done) return std::nullopt;
  return RpcReply{std::move(outcome.text), std::move(outcome.error)};
}

std::size_t pending_rpc_count() {
  Outcomes& o = outcomes();
  std::lock_guard lock(o.mutex);
  return o.table.size();
}

// --- turn events ---

std::optional<std::uint64_t> rpc_id_of(const Json& message) {
  // A key whose value is no usable number is passed over: {"id": "abc", "requestId": "42"} gives
  // 42. Negative and fractional numbers are passed over as well.
  for (std::string_view key : {"id", "requestId", "responseTo"}) {
    const Json* v = member(message, key);
    if (!v) continue;
    if (auto n = unsigned_of(v)) return n;
    if (v->is_string())
      if (auto n = parse_unsigned_text(trim(v->get_ref<const std::string&>()))) return n;
  }
  return std::nullopt;
}

std::string delta_text_of(const Json& message) {
  static const std::initializer_list<std::string_view> kPaths[] = {{"delta", "text"},
                                                                   {"delta", "content"},
                                                                   {"params", "delta", "text"},
                                                                   {"item", "text"},
                                                                   {"params", "item", "text"}};
  // Deltas are returned untrimmed, unlike replies: "Hello" and " world" must join with the space
  // between them.
  for (const auto& p : kPaths) {
    const Json* v = path_of(message, p);
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty())
      return v->get<std::string>();
  }
  return "";
}

std::string reply_text_of(const Json& message) {
  // The inner message is tried first. In {"message": "hi"} the inner value is a plain string with
  // no members, so the recursion yields nothing and the {"message"} path below finds "hi".
  if (auto inner = inner_message_of(message))
    if (std::string t = reply_text_of(*inner); !t.empty()) return t;
  static const std::initializer_list<std::string_view> kPaths[] = {{"result", "text"},
                                                                   {"result", "message"},
                                                                   {"result", "outputText"},
                                                                   {"result", "response", "text"},
                                                                   {"response", "text"},
                                                                   {"response", "message"},
                                                                   {"text"},
                                                                   {"message"},
                                                                   {"delta", "text"},
                                                                   {"delta", "content"},
                                                                   {"item", "text"},
                                                                   {"item", "content", "text"},
                                                                   {"params", "text"},
                                                                   {"params", "delta", "text"},
                                                                   {"params", "item", "text"}};
  for (const auto& p : kPaths)
    if (auto t = usable_text(path_of(message, p))) return *t;
  return "";
}

std::string error_text_of(const Json& message) {
  if (auto inner = inner_message_of(message))
    if (std::string t = error_text_of(*inner); !trim(t).empty()) return t;
  // The most specific path comes first: {"error": {"message": "busy"}} gives "busy", while
  // {"error": {"code": 5}} falls to the second path and is shown as compact JSON. A null, a number
  // or a boolean gives no error text.
  static const std::initializer_list<std::string_view> kPaths[] = {
      {"error", "message"}, {"error"}, {"result", "error"}, {"response", "error"}};
  for (const auto& p : kPaths) {
    const Json* v = path_of(message, p);
    if (!v) continue;
    if (auto t = usable_text(v)) return *t;
    if (v->is_object() || v->is_array()) return compact_json(*v);
  }
  return "";
}

namespace {

// The turn a result or notification names, when it is a usable text.
std::string turn_named_by_result(const Json& message) {
  const Json* result = member(message, "result");
  if (!result) return "";
  if (auto t = usable_text(path_of(*result, {"turn", "id"}))) return *t;
  if (auto t = usable_text(member(*result, "turnId"))) return *t;
  return "";
}

std::string turn_named_by_params(const Json& message) {
  if (auto t = usable_text(path_of(message, {"params", "turnId"}))) return *t;
  if (auto t = usable_text(path_of(message, {"params", "turn", "id"}))) return *t;
  return "";
}

// Matched as a substring, so "turn/completed" counts through "turn/complete".
bool finishes(const Json& message, const std::string& method) {
  for (std::string_view m : {"turn/complete", "turn/done", "turn/finished"})
    if (method.find(m) != std::string::npos) return true;
  std::string status;
  // The first key with a usable text decides: a status of "running" hides a state of "done".
  for (std::string_view k : {"status", "state"})
    if (auto t = usable_text(member(message, k))) {
      status = foundation::ascii_lower(*t);
      break;
    }
  if (status == "done" || status == "failed" || status == "completed") return true;
  // Unlike the status above, the kind is matched by substring and with its case, so
  // "item.completed" finishes and "Completed" does not.
  std::string kind = first_usable(message, {"type", "event", "kind"});
  if (kind.find("completed") != std::string::npos || kind.find("done") != std::string::npos)
    return true;
  const Json* result = member(message, "result");
  // A string or object result is taken as the end of the request; null, a number or an array is
  // not.
  return result && (result->is_string() || result->is_object());
}

void feed_turn(std::uint64_t id, const Json& message, bool finished) {
  std::string text = delta_text_of(message);
  if (text.empty()) text = reply_text_of(message);
  const std::string error = error_text_of(message);
  // A message with neither text, error nor end leaves no empty buffer behind.
  if (text.empty() && error.empty() && !finished) return;
  Turns& t = turns();
  std::lock_guard lock(t.mutex);
  TurnBuffer& buffer = t.buffers[id];
  if (!text.empty()) {
    // A finishing result holds the whole reply, so it is kept apart from the pieces. After deltas
    // "Hel" and "lo", a result text "Hello" yields "Hello" and not "HelloHello".
    if (finished && has_key(message, "result") && !has_key(message, "delta"))
      buffer.text = text;
    else
      buffer.deltas.push_back(text);
  }
  if (!error.empty()) buffer.error = error;
  // An error ends the turn at once, even when the message does not look final.
  if (!finished && buffer.error.empty()) return;
  std::string final_text = trim(buffer.text);
  if (final_text.empty()) {
    std::string joined;
    // Joined first and trimmed once, so whitespace inside the reply survives and only the two ends
    // are cut.
    for (const auto& d : buffer.deltas) joined += d;
    final_text = trim(joined);
  }
  // Called with the turns mutex held, which fixes the lock order as turns, then outcomes. Code
  // holding the outcomes mutex must not take the turns mutex.
  store_rpc_outcome(id, std::move(final_text), buffer.error);
  // `buffer` refers into this map and is dead after the erase; its error was copied into the
  // outcome before.
  t.buffers.erase(id);
  // Scans by value, because the map is keyed by turn and more than one turn id may point to the
  // finished request.
  for (auto it = t.accepted.begin(); it != t.accepted.end();)
    it = it->second == id ? t.accepted.erase(it) : std::next(it);
}

}  // namespace

void handle_turn_event(const Json& message) {
  std::optional<std::uint64_t> id = rpc_id_of(message);
  const std::optional<Json> inner = inner_message_of(message);
  // The envelope's own id wins; the inner one is used only when the outer message has none.
  if (!id && inner) id = rpc_id_of(*inner);
  const std::string method = message_method_of(message);
  if (!id) {
    // A notification of a turn Codex accepted earlier feeds that request.
    const std::string turn = turn_named_by_params(message);
    if (turn.empty()) return;
    std::optional<std::uint64_t> owner;
    {
      // The lock covers the lookup alone. feed_turn takes the same non-recursive mutex and would
      // deadlock if called inside this block.
      Turns& t = turns();
      std::lock_guard lock(t.mutex);
      if (auto it = t.accepted.find(turn); it != t.accepted.end()) owner = it->second;
    }
    if (owner) feed_turn(*owner, message, finishes(message, method));
    return;
  }

  if (method == "initialize" && has_key(message, "result")) {
    ClientSlot& c = client_slot();
    std::lock_guard lock(c.mutex);
    SmartControlClientState& s = c.get();
    // A recorded id of 0 means no initialize request was noted, so any answer is accepted.
    // Otherwise a late answer to an older request does not mark the client initialized.
    if (s.last_initialize_id == *id || s.last_initialize_id == 0) s.initialized = true;
    // Indexing a const Json needs the key to exist, which the has_key test above ensures.
    const Json& result = message["result"];
    const Json* cursor = member(result, "cursor");
    // The second name is tried only when "cursor" is absent; a cursor that is there but no string
    // leaves the stored one unchanged.
    if (!cursor) cursor = member(result, "subscribeCursor");
    if (cursor && cursor->is_string()) s.cursor = cursor->get<std::string>();
  }

  // A turn accepted without its reply: the reply streams later under the turn's id.
  if (const std::string turn = turn_named_by_result(message);
      !turn.empty() && reply_text_of(message).empty() && error_text_of(message).empty()) {
    Turns& t = turns();
    std::lock_guard lock(t.mutex);
    // {"id": 7, "result": {"turn": {"id": "t1"}}} records t1 for request 7. No outcome is stored,
    // so the waiter goes on waiting; a later {"params": {"turnId": "t1", "delta": {"text": "Hi"}}}
    // finds 7 again and feeds its buffer.
    t.accepted[turn] = *id;
    return;
  }

  feed_turn(*id, message, finishes(message, method));

  // A streamed piece has gone into the buffer above. Storing it as an outcome as well would wake
  // the waiter with the first fragment.
  if (!delta_text_of(message).empty() && !has_key(message, "result") &&
      !has_key(message, "response"))
    return;
  std::string reply = reply_text_of(message);
  std::string error = error_text_of(message);
  // Replaces the outcome feed_turn may just have stored under this id. A bare {"id": 7, "status":
  // "done"} has no text or error here, so the joined deltas remain the answer.
  if (!reply.empty() || !error.empty()) store_rpc_outcome(*id, std::move(reply), std::move(error));
}

// --- inbound ---

void record_pong_status(const std::string& status) {
  ClientSlot& c = client_slot();
  std::lock_guard lock(c.mutex);
  SmartControlClientState& s = c.get();
  s.last_pong_status = status;
  // Takes back the initialized mark when the status contains "unknown"; other statuses, an empty
  // one included, leave it as it was.
  if (status.find("unknown") != std::string::npos) s.initialized = false;
}

namespace {

void reassemble(const Json& envelope, const std::string& client_id, const std::string& stream_id,
                std::uint64_t seq_id) {
  const std::uint64_t segment_id = unsigned_of(member(envelope, "segment_id")).value_or(0);
  const std::uint64_t segment_count = unsigned_of(member(envelope, "segment_count")).value_or(0);
  const std::uint64_t size = unsigned_of(member(envelope, "message_size_bytes")).value_or(0);
  const std::string encoded = string_or_empty(envelope, "message_chunk_base64");
  // Runs before decoding, so oversized claims cost no memory. A missing segment count reads as 0
  // and fails too, since no segment id is below 0.
  if (client_id.empty() || stream_id.empty() || segment_count > kMaxSegments || seq_id == 0 ||
      segment_id >= segment_count || size < 1 || size > kMaxChunkedBytes || encoded.empty())
    return;
  auto decoded = foundation::base64_decode(encoded);
  if (!decoded) return;

  // Client, stream and sequence number together name one message, so chunks of different messages
  // may arrive interleaved.
  const std::string key = client_id + ":" + stream_id + ":" + std::to_string(seq_id);
  std::optional<std::string> complete;
  {
    Chunks& c = chunks();
    std::lock_guard lock(c.mutex);
    auto it = c.table.find(key);
    if (it == c.table.end()) {
      // Room is made before the insertion; erasing other entries of a std::map leaves iterators to
      // the rest valid.
      c.make_room(key, 0, true);
      it = c.table.emplace(key, ChunkAssembly{{}, segment_count, size, 0, c.next_order++}).first;
    }
    ChunkAssembly& a = it->second;
    // A different count or size, a gap, a repeat or more bytes than announced drops the whole
    // assembly. A message first seen at segment 2 ends here too, because its new entry expects 0.
    if (a.segment_count != segment_count || a.message_size_bytes != size ||
        a.next_segment_id != segment_id || a.data.size() + decoded->size() > size) {
      c.remove(it);
      return;
    }
    // Passing the key keeps this entry from being dropped, so `a` and `it` stay valid below.
    c.make_room(key, decoded->size(), false);
    a.data.append(reinterpret_cast<const char*>(decoded->data()), decoded->size());
    c.held_bytes += decoded->size();
    a.next_segment_id = segment_id + 1;
    if (a.next_segment_id < a.segment_count) return;
    if (a.data.size() == a.message_size_bytes) {
      // The bytes are taken off here, since the data is about to be moved out. Clearing makes the
      // size surely 0, so remove() below subtracts nothing a second time.
      c.held_bytes -= a.data.size();
      complete = std::move(a.data);
      a.data.clear();
    }
    // Also drops a message whose last segment came but whose bytes fall short: 8 received of 10
    // announced leaves `complete` empty, and nothing is passed on.
    c.remove(it);
  }
  if (!complete) return;
  // Parsed and handled after the chunk lock is released, so other messages can be assembled
  // meanwhile.
  if (auto parsed = foundation::parse_json_quietly(*complete)) pass_on(*parsed);
}

}  // namespace

void handle_server_message(std::string_view text) {
  const std::optional<Json> parsed = foundation::parse_json_quietly(text);
  SmartControlEvent event;
  event.received_at = foundation::now_millis_string();
  if (parsed) {
    event.event_type = first_usable(*parsed, {"type", "event", "kind", "messageType"});
    event.message_id = first_usable(*parsed, {"id", "messageId", "requestId"});
    event.method = first_usable(*parsed, {"method", "name", "op"});
  }
  event.raw_preview = preview_of(text);
  // Logged before the parse result is looked at, so text that is not JSON still shows in the event
  // log.
  record_protocol_event(std::move(event));
  if (!parsed) return;
  const Json& value = *parsed;

  const std::string type = string_or_empty(value, "type");
  // Both a known type and a client_id are required; anything else is handled as a bare message,
  // without an ack.
  const bool envelope = (type == "ack" || type == "pong" || type == "server_message" ||
                         type == "server_message_chunk") &&
                        has_key(value, "client_id");
  if (!envelope) return pass_on(value);

  const std::string client_id = string_or_empty(value, "client_id");
  const std::string stream_id = string_or_empty(value, "stream_id");
  const std::uint64_t seq_id = unsigned_of(member(value, "seq_id")).value_or(0);
  {
    ClientSlot& c = client_slot();
    std::lock_guard lock(c.mutex);
    SmartControlClientState& s = c.get();
    // Blank ids do not overwrite the stored ones, while the acks below repeat the ids as the
    // envelope gave them.
    if (std::string t = trim(client_id); !t.empty()) s.client_id = t;
    if (std::string t = trim(stream_id); !t.empty()) s.stream_id = t;
  }
  if (type == "ack") return;
  if (type == "pong") {
    record_pong_status(first_usable(value, {"status"}));
    (void)send_protocol_message(build_ack_message(client_id, stream_id, seq_id, std::nullopt));
    return;
  }
  if (type == "server_message") {
    (void)send_protocol_message(build_ack_message(client_id, stream_id, seq_id, std::nullopt));
    // The ack is already sent and its result ignored, so a failed send does not keep the message
    // from being handled.
    if (const Json* m = member(value, "message")) pass_on(*m);
    return;
  }
  (void)send_protocol_message(
      build_ack_message(client_id, stream_id, seq_id, unsigned_of(member(value, "segment_id"))));
  reassemble(value, client_id, stream_id, seq_id);
}

std::size_t chunk_assembly_count() {
  Chunks& c = chunks();
  std::lock_guard lock(c.mutex);
  return c.table.size();
}

// --- approvals ---

void parse_approval_request(const Json& message) {
  const std::optional<Json> inner = inner_message_of(message);
  const Json& m = inner ? *inner : message;
  const std::string method = message_method_of(m);
  const Json* options_member = member(m, "options");
  // One sign is enough: a method containing "approval" or "confirm", an approval or decisions
  // member, or an options array.
  const bool is_request = method.find("approval") != std::string::npos ||
                          method.find("confirm") != std::string::npos || has_key(m, "approval") ||
                          has_key(m, "decisions") || (options_member && options_member->is_array());
  if (!is_request) return;

  SmartControlApproval a;
  // Strips the quotes, so the id "ab" is listed as ab and 12 as 12. This is the text
  // submit_smart_control_approval compares with.
  auto id_text = [](const Json& v) {
    std::string t = compact_json(v);
    while (!t.empty() && t.front() == '"') t.erase(0, 1);
    while (!t.empty() && t.back() == '"') t.pop_back();
    return t;
  };
  if (const Json* id = member(m, "id")) {
    a.request_id = id_text(*id);
    // Kept in its JSON type, so the answer to id "7" carries a text and the answer to 7 a number.
    a.reply_id = *id;
  } else if (const Json* seq = member(message, "seq_id")) {
    // Gives the entry something to be listed under but no reply id, so answering it is refused.
    a.request_id = id_text(*seq);
  }
  const Json* params = member(m, "params");
  const Json& p = params ? *params : m;
  a.title = first_usable(p, {"title", "name", "command", "action"});
  if (a.title.empty()) a.title = "需要审批";
  a.body = first_usable(p, {"body", "message", "description", "reason"});
  if (a.body.empty()) {
    if (const Json* approval = member(p, "approval");
        approval && !trim(compact_json(*approval)).empty())
      a.body = compact_json(*approval);
    else
      a.body = with_ellipsis(compact_json(m), kBodyChars);
  }
  // The three lists are read one after another and appended, so options may come from more than
  // one of them.
  for (std::string_view key : {"options", "decisions", "choices"}) {
    const Json* list = member(p, key);
    if (!list || !list->is_array()) continue;
    for (const Json& el : *list) {
      if (el.is_string()) {
        a.options.push_back(el.get<std::string>());
      } else if (el.is_object()) {
        // The label comes before the value: {"label": "Run", "value": "yes"} is offered as "Run".
        if (std::string t = first_usable(el, {"label", "title", "decision", "value"}); !t.empty())
          a.options.push_back(t);
      }
    }
  }
  if (a.options.empty()) a.options = {"approve", "deny"};
  a.received_at = foundation::now_millis_string();
  a.raw_preview = preview_of(compact_json(m));
  a.method = method;

  Approvals& list = approvals();
  std::lock_guard lock(list.mutex);
  // The queue keeps the newest 20; a 21st request pushes out the oldest.
  list.list.push_back(std::move(a));
  while (list.list.size() > kApprovalCap) list.list.pop_front();
}

std::vector<SmartControlApproval> pending_approvals() {
  Approvals& list = approvals();
  std::lock_guard lock(list.mutex);
  return {list.list.begin(), list.list.end()};
}

Status submit_smart_control_approval(std::string_view request_id, std::string_view decision) {
  const std::string id = trim(request_id);
  if (id.empty()) return Err("审批请求 ID 为空");
  std::optional<Json> answer_id;
  bool listed = false;
  {
    Approvals& list = approvals();
    std::lock_guard lock(list.mutex);
    for (const auto& a : list.list) {
      if (a.request_id != id) continue;
      listed = true;
      // The search goes on past entries without a reply id, since a later one listed under the
      // same text may have one.
      if (a.reply_id) {
        answer_id = a.reply_id;
        break;
      }
    }
  }
  // A listed request is answered with its own id as Codex sent it; one that
  // arrived without an id cannot be matched by Codex, whatever is sent.
  if (listed && !answer_id) return Err("审批请求缺少可回复的 ID");
  // The request is not listed, for instance because newer ones pushed it out. Its id is rebuilt
  // from the text: "42" becomes the number 42, "abc" stays a string.
  if (!answer_id) {
    if (auto n = parse_unsigned_text(id))
      answer_id = Json(*n);
    else
      answer_id = Json(id);
  }
  const std::string decided = trim(decision);
  const std::string lower = foundation::ascii_lower(decided);
  // Five words, in upper or lower case, mean approval and everything else means refusal. The
  // decision is sent as given apart from trimming: "Approve" yields approved true with decision
  // "Approve".
  const bool approved = lower == "yes" || lower == "allow" || lower == "accept" ||
                        lower == "approve" || lower == "approved";
  Json message = Json::object();
  message["id"] = *answer_id;
  message["result"] = Json{{"approved", approved}, {"decision", decided}};
  // No approvals lock is held while sending. On failure the entry stays listed, so the decision
  // can be submitted again.
  if (auto sent = send_protocol_message(wrap_client_message(message)); !sent) return sent;

  Approvals& list = approvals();
  std::lock_guard lock(list.mutex);
  // The list may have changed during the send, so entries are matched by id again rather than by a
  // remembered position.
  std::erase_if(list.list, [&](const SmartControlApproval& a) { return a.request_id == id; });
  return Ok();
}

OrderedJson smart_control_debug() {
  // The parts are copied under their own locks one after another, so they may show slightly
  // different moments.
  const std::size_t pending = pending_rpc_count();
  const std::vector<SmartControlEvent> events = protocol_events();
  const std::vector<SmartControlApproval> listed = pending_approvals();
  const bool connected = channel_connected().load();
  const std::optional<SmartControlEvent> last = last_protocol_event();
  OrderedJson j = OrderedJson::object();
  j["connected"] = connected;
  j["pendingCount"] = pending;
  j["lastEvent"] = last ? to_json(*last) : OrderedJson(nullptr);
  j["events"] = OrderedJson::array();
  for (const auto& e : events) j["events"].push_back(to_json(e));
  j["client"] = to_json(protocol_client_snapshot());
  j["approvals"] = OrderedJson::array();
  for (const auto& a : listed) j["approvals"].push_back(to_json(a));
  return j;
}

}  // namespace lumenhold::smart_control
