// Events to the page, from any area and any thread.
//
// Lower areas cannot see the shell, so whoever starts their work hands them
// the sink to report through (the shell's goes to every connected page).
// Emitting is fire-and-forget: through an empty sink an event goes nowhere,
// and a failed delivery is never reported to the emitter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/json.h"

namespace lumenhold::foundation {

// Receives the event name and the payload as compact JSON. Called on the
// emitting thread; it must not block on the page.
using EventSink = std::function<void(std::string_view event, std::string payload_json)>;

// Sends the payload, compact, through a sink the caller was handed (nothing
// when it is empty).
void emit_to(const EventSink& sink, std::string_view event, const OrderedJson& payload);

// The payload of "switch-progress", "update-download-progress" and
// "plugin-marketplace-progress".
struct ProgressEvent {
  std::uint32_t step = 0;
  std::uint32_t total = 0;
  std::string label;
};
OrderedJson to_json(const ProgressEvent& event);

}  // namespace lumenhold::foundation
