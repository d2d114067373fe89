// Turn events: the request id, delta, reply and error texts of a message,
// and the turn buffers that join a streamed reply into the outcome its
// sender waits for (also for turns Codex accepted and answers later).
#include "smart_control/channel_parts.h"

#include <mutex>

#include "foundation/ascii.h"
#include "smart_control/internal/lenient_json.h"

namespace lumenhold::smart_control {

using foundation::trim;
using namespace internal;

// Tries the keys in order and goes on when a value is not an unsigned number or text of one:
// {"id": "abc", "requestId": "7"} gives 7.
std::optional<std::uint64_t> rpc_id_of(const Json& message) {
  for (std::string_view key : {"id", "requestId", "responseTo"}) {
    const Json* v = member(message, key);
    if (!v) continue;
    if (auto n = unsigned_of(v)) return n;
    if (v->is_string())
      if (auto n = parse_unsigned_text(trim(v->get_ref<const std::string&>()))) return n;
  }
  return std::nullopt;
}

// Returns the piece untrimmed, and a piece of blanks counts too, because feed joins the pieces and
// the spaces between words may stand at their edges.
std::string delta_text_of(const Json& message) {
  static const std::initializer_list<std::string_view> kPaths[] = {{"delta", "text"},
                                                                   {"delta", "content"},
                                                                   {"params", "delta", "text"},
                                                                   {"item", "text"},
                                                                   {"params", "item", "text"}};
  for (const auto& p : kPaths) {
    const Json* v = path_of(message, p);
    if (v && v->is_string() && !v->get_ref<const std::string&>().empty())
      return v->get<std::string>();
  }
  return "";
}

// The inner message is searched first, by recursion, and the outer paths serve only if it has no
// text. Their order matters: a complete text under result or response is preferred to a delta or
// item.
std::string reply_text_of(const Json& message) {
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

// Like reply_text_of, it asks the inner message first. An error object without a usable message is
// not lost but shown as JSON: {"error": {"code": 5}} gives {"code":5}.
std::string error_text_of(const Json& message) {
  if (auto inner = inner_message_of(message))
    if (std::string t = error_text_of(*inner); !trim(t).empty()) return t;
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

// One sign is enough: the method, the status, the kind or a result. The method is matched by
// substring, so "turn/completed" is covered by "turn/complete". Any result that is a string or an
// object counts, even an empty object, which is why handle sorts out accepted turns before asking.
bool finishes(const Json& message, const std::string& method) {
  for (std::string_view m : {"turn/complete", "turn/done", "turn/finished"})
    if (method.find(m) != std::string::npos) return true;
  std::string status;
  for (std::string_view k : {"status", "state"})
    if (auto t = usable_text(member(message, k))) {
      status = foundation::ascii_lower(*t);
      // The first usable of the two keys decides; state is not read when status has a text.
      break;
    }
  if (status == "done" || status == "failed" || status == "completed") return true;
  std::string kind = first_usable(message, {"type", "event", "kind"});
  if (kind.find("completed") != std::string::npos || kind.find("done") != std::string::npos)
    return true;
  const Json* result = member(message, "result");
  return result && (result->is_string() || result->is_object());
}

}  // namespace

// Collects text and errors under the request id until the message that ends it, then stores one
// outcome and forgets the buffer. An error ends the request at once, even when finished is false.
void TurnTable::feed(std::uint64_t id, const Json& message, bool finished) {
  std::string text = delta_text_of(message);
  if (text.empty()) text = reply_text_of(message);
  const std::string error = error_text_of(message);
  // A message that adds nothing leaves before the lock, so it does not create an empty buffer.
  if (text.empty() && error.empty() && !finished) return;
  std::lock_guard lock(mutex_);
  Buffer& buffer = buffers_[id];
  if (!text.empty()) {
    // A closing result carries the whole reply, so it is kept apart from the pieces and used
    // instead of them; adding it to the deltas would repeat the reply.
    if (finished && has_key(message, "result") && !has_key(message, "delta"))
      buffer.text = text;
    else
      buffer.deltas.push_back(text);
  }
  if (!error.empty()) buffer.error = error;
  if (!finished && buffer.error.empty()) return;
  std::string final_text = trim(buffer.text);
  if (final_text.empty()) {
    std::string joined;
    // Used when no whole reply came: "Hel", "lo" and " you " join to "Hello you", trimmed only
    // after joining.
    for (const auto& d : buffer.deltas) joined += d;
    final_text = trim(joined);
  }
  // Stored while mutex_ is held, so the order is this lock first, then the one in RpcOutcomes.
  // RpcOutcomes does not call back into this table, which keeps that order free of deadlock.
  outcomes_.store(id, std::move(final_text), buffer.error);
  buffers_.erase(id);
  // The turn names that led to this request go too, so a late notification of the same turn finds
  // no owner and does not open a new buffer.
  for (auto it = accepted_.begin(); it != accepted_.end();)
    it = it->second == id ? accepted_.erase(it) : std::next(it);
}

// outcomes_ is left alone, so a sender that is still waiting runs to its time limit unless an
// outcome is stored for it.
void TurnTable::clear() {
  std::lock_guard lock(mutex_);
  buffers_.clear();
  accepted_.clear();
}

// Finds the request a message belongs to, by its id or by the turn it names, and then either notes
// an accepted turn, feeds the buffer or stores an outcome. A message with neither an id nor a
// known turn is ignored.
void TurnTable::handle(const Json& message) {
  std::optional<std::uint64_t> id = rpc_id_of(message);
  const std::optional<Json> inner = inner_message_of(message);
  if (!id && inner) id = rpc_id_of(*inner);
  const std::string method = message_method_of(message);
  if (!id) {
    // A notification of a turn Codex accepted earlier feeds that request.
    const std::string turn = turn_named_by_params(message);
    if (turn.empty()) return;
    std::optional<std::uint64_t> owner;
    {
      std::lock_guard lock(mutex_);
      // The owner is copied out and the lock released before feed, which takes the same mutex
      // itself.
      if (auto it = accepted_.find(turn); it != accepted_.end()) owner = it->second;
    }
    if (owner) feed(*owner, message, finishes(message, method));
    return;
  }

  if (method == "initialize" && has_key(message, "result"))
    client_.record_initialize_answer(*id, message["result"]);

  // A turn accepted without its reply: the reply streams later under the turn's id.
  if (const std::string turn = turn_named_by_result(message);
      !turn.empty() && reply_text_of(message).empty() && error_text_of(message).empty()) {
    std::lock_guard lock(mutex_);
    // {"id": 7, "result": {"turn": {"id": "t1"}}} records t1 as belonging to 7, and later
    // notifications with turnId t1 feed request 7. Returning here matters: finishes would take the
    // result object for the end and store an empty reply.
    accepted_[turn] = *id;
    return;
  }

  feed(*id, message, finishes(message, method));

  // A piece of a streamed reply stays in the buffer; storing it as the outcome would wake the
  // sender with only a fragment.
  if (!delta_text_of(message).empty() && !has_key(message, "result") &&
      !has_key(message, "response"))
    return;
  std::string reply = reply_text_of(message);
  std::string error = error_text_of(message);
  if (!reply.empty() || !error.empty()) outcomes_.store(*id, std::move(reply), std::move(error));
}

}  // namespace lumenhold::smart_control
