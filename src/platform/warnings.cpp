#include "platform/warnings.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace lumenhold::platform {
namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

// Never destroyed: a thread still at work at exit may warn after static
// destructors ran.
WarningSink& sink_slot() {
  static auto* sink = new WarningSink;
  return *sink;
}

}  // namespace

void set_warning_sink(WarningSink sink) {
  std::lock_guard lock(sink_mutex());
  sink_slot() = std::move(sink);
}

void report_warning(std::string_view text) {
  WarningSink sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = sink_slot();
  }
  if (sink) {
    sink(text);
    return;
  }
  std::fprintf(stderr, "%s\n", std::string(text).c_str());
}

}  // namespace lumenhold::platform
