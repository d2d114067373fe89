/*
 * Builds JSON payloads for events and passes them to a caller-supplied sink.
 */
#include "foundation/events.h"

namespace lumenhold::foundation {

void emit_to(const EventSink& sink, std::string_view event, const OrderedJson& payload) {
  // Calling an empty std::function would throw std::bad_function_call.
  if (sink) sink(event, to_compact_json(payload));
}

OrderedJson to_json(const ProgressEvent& event) {
  OrderedJson j;
  j["step"] = event.step;
  j["total"] = event.total;
  j["label"] = event.label;
  return j;
}

}  // namespace lumenhold::foundation
