// The global hotkey on X11: the key grab (Caps Lock and Num Lock ignored) and
// the event filter that sees it. Main thread only.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <set>
#include <string>

#include "platform/result.h"

namespace lumenhold::shell::gtk {

class GlobalHotkey {
 public:
  // `on_press` runs, posted to the main thread, on every press.
  explicit GlobalHotkey(std::function<void()> on_press) : on_press_(std::move(on_press)) {}
  ~GlobalHotkey() { release(); }
  GlobalHotkey(const GlobalHotkey&) = delete;
  GlobalHotkey& operator=(const GlobalHotkey&) = delete;

  // Makes `shortcut` the one hotkey (empty: none). Outside X11 it does
  // nothing, and says so for a shortcut. Errors: the notation's, the grab's.
  Status apply(const std::string& shortcut);
  // Stops seeing the keys and lets the grab go.
  void release();

 private:
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  void ungrab();

  const std::function<void()> on_press_;
  std::string text_;
  unsigned mods_ = 0;
  std::set<int> codes_;
  bool filter_installed_ = false;
};

}  // namespace lumenhold::shell::gtk
