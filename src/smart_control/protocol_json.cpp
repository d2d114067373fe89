// The protocol's JSON forms: the records as the debug view and the status
// show them, compact text, and the texts read out of any message (its usable
// fields, inner message, method, preview).
#include "smart_control/protocol.h"

#include "foundation/record_mapping.h"
#include "smart_control/internal/lenient_json.h"

namespace lumenhold::smart_control {

using foundation::OrderedJson;
using namespace internal;

namespace {

// Keeps the log small: 80 events with previews of up to this length, however large the frames
// were.
constexpr std::size_t kPreviewChars = 800;

using foundation::required_flag;
using foundation::required_text;
using foundation::required_u64;
using foundation::texts_or_empty;

// The records are only written.
const foundation::RecordMapping<SmartControlClientState>& client_table() {
  using C = SmartControlClientState;
  // Built once, on the first call, and shared after that; C++ makes the initialisation of a local
  // static safe between threads. The names on the left are the keys the page sees, so renaming one
  // changes the debug view.
  static const foundation::RecordMapping<C> table{
      "struct SmartControlClientState",
      {
          required_text("clientId", &C::client_id),
          required_text("streamId", &C::stream_id),
          required_u64("nextSeqId", &C::next_seq_id),
          required_flag("initialized", &C::initialized),
          required_text("cursor", &C::cursor),
          required_text("lastPongStatus", &C::last_pong_status),
          required_u64("lastInitializeId", &C::last_initialize_id),
          required_text("activeThreadId", &C::active_thread_id),
      }};
  return table;
}

const foundation::RecordMapping<SmartControlEvent>& event_table() {
  using E = SmartControlEvent;
  static const foundation::RecordMapping<E> table{"struct SmartControlEvent",
                                                  {
                                                      required_text("receivedAt", &E::received_at),
                                                      required_text("eventType", &E::event_type),
                                                      required_text("messageId", &E::message_id),
                                                      required_text("method", &E::method),
                                                      required_text("rawPreview", &E::raw_preview),
                                                  }};
  return table;
}

// The JSON-RPC id it is answered with is not shown.
const foundation::RecordMapping<SmartControlApproval>& approval_table() {
  using A = SmartControlApproval;
  static const foundation::RecordMapping<A> table{"struct SmartControlApproval",
                                                  {
                                                      required_text("requestId", &A::request_id),
                                                      required_text("method", &A::method),
                                                      required_text("title", &A::title),
                                                      required_text("body", &A::body),
                                                      texts_or_empty("options", &A::options),
                                                      required_text("receivedAt", &A::received_at),
                                                      required_text("rawPreview", &A::raw_preview),
                                                  }};
  return table;
}

}  // namespace

OrderedJson to_json(const SmartControlClientState& s) {
  return foundation::record_to_json(client_table(), s);
}

OrderedJson to_json(const SmartControlEvent& e) {
  return foundation::record_to_json(event_table(), e);
}

OrderedJson to_json(const SmartControlApproval& a) {
  return foundation::record_to_json(approval_table(), a);
}

// Goes through text because to_json gives an ordered JSON value while the result is a plain Json;
// parsing the dump converts between the two. The list's order is kept.
Json json_array_from_approvals(const std::vector<SmartControlApproval>& list) {
  Json out = Json::array();
  for (const auto& a : list) out.push_back(Json::parse(to_json(a).dump()));
  return out;
}

std::string compact_json(const Json& value) {
  // No line breaks or indentation, and bytes that are not valid UTF-8 are replaced instead of
  // making dump throw. Callers can thus use it on any received value, unlike the strict dump in
  // send.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The order of the keys is their priority: with {"title", "name"} a usable title wins, and name is
// read only when title is missing or not usable. An empty text means none was found.
std::string first_usable_text(const Json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (auto t = usable_text(member(value, k))) return *t;
  return "";
}

std::string preview_of(std::string_view text) { return with_ellipsis(text, kPreviewChars); }

// Returns a copy, so the result stays valid after the outer message is gone. The member need not
// be an object: for {"message": "hi"} it is the JSON string "hi", and callers must cope with that.
std::optional<Json> inner_message_of(const Json& message) {
  if (const Json* m = member(message, "message")) return *m;
  return std::nullopt;
}

// The outer message wins, and the inner one is asked only when the outer names no method. For an
// envelope from wrap, such as {"type": "client_message", "message": {"method": "initialize"}}, the
// outer has none and the result is "initialize". Only one level is opened.
std::string message_method_of(const Json& message) {
  if (std::string m = first_usable(message, {"method", "name", "op"}); !m.empty()) return m;
  if (auto inner = inner_message_of(message)) return first_usable(*inner, {"method", "name", "op"});
  return "";
}

}  // namespace lumenhold::smart_control
