#include "foundation/events.h"

#include <memory>
#include <mutex>

namespace lumenhold::foundation {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<const EventSink> g_sink;

}  // namespace

void set_event_sink(EventSink sink) {
  auto next = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(g_sink_mutex);
  g_sink = std::move(next);
}

void emit_event(std::string_view event, const OrderedJson& payload) {
  std::shared_ptr<const EventSink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  // Called outside the lock so a sink may emit or be replaced meanwhile.
  if (sink) (*sink)(event, to_compact_json(payload));
}

void emit_to(const EventSink& sink, std::string_view event, const OrderedJson& payload) {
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
