// The window's check hook (window_probe.cpp), on while LUMENHOLD_WINDOW_PROBE
// names a folder: the loaded page calls one command and is pictured, and the
// window and the tray note what they show. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace lumenhold::shell::gtk {

// The check hook on the loaded page, writing into `dir`; with
// `wait_for_content`, once the page marks its content drawn.
void start_window_probe(WebKitWebView* view, const std::string& dir, bool wait_for_content);

// Writes `text` as `file` into the hook's folder; nothing while it is off.
void probe_note(const char* file, std::string_view text);

}  // namespace lumenhold::shell::gtk
