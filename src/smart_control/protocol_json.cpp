// The protocol's JSON forms: the records as the debug view and the status
// show them, compact text, and the texts read out of any message (its usable
// fields, inner message, method, preview).
#include "smart_control/protocol.h"

#include "smart_control/internal/lenient_json.h"

namespace lumenhold::smart_control {

using foundation::OrderedJson;
using namespace internal;

namespace {

constexpr std::size_t kPreviewChars = 800;

}  // namespace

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
  for (const auto& a : list) out.push_back(Json::parse(to_json(a).dump()));
  return out;
}

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string first_usable_text(const Json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys)
    if (auto t = usable_text(member(value, k))) return *t;
  return "";
}

std::string preview_of(std::string_view text) { return with_ellipsis(text, kPreviewChars); }

std::optional<Json> inner_message_of(const Json& message) {
  if (const Json* m = member(message, "message")) return *m;
  return std::nullopt;
}

std::string message_method_of(const Json& message) {
  if (std::string m = first_usable(message, {"method", "name", "op"}); !m.empty()) return m;
  if (auto inner = inner_message_of(message)) return first_usable(*inner, {"method", "name", "op"});
  return "";
}

}  // namespace lumenhold::smart_control
