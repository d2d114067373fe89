// The global hotkey on X11: the key grab (Caps Lock and Num Lock ignored),
// the event filter that toggles the window, and the change of hotkey.
#include "shell/gtk/window_host.h"

#include <set>
#include <string>

#include "foundation/log.h"
#include "foundation/text.h"
#include "shell/gtk/internal/window_impl.h"

namespace lumenhold::shell::gtk {

GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  return static_cast<WindowHost::Impl*>(self)->filter_key(static_cast<XEvent*>(xevent));
}

void WindowHost::Impl::ungrab_hotkey() {
  if (hotkey_codes.empty()) return;
  GdkDisplay* display = gdk_display_get_default();
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(x);
  for (int code : hotkey_codes) {
    for (unsigned extra :
         {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XUngrabKey(x, code, hotkey_mods | extra, root);
    }
  }
  XFlush(x);
  hotkey_codes.clear();
  hotkey_mods = 0;
  hotkey_text.clear();
}

Status WindowHost::Impl::grab_hotkey(const Hotkey& hotkey, unsigned& mods, std::set<int>& codes) {
  GdkDisplay* display = gdk_display_get_default();
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(x);
  mods = (hotkey.ctrl ? ControlMask : 0) | (hotkey.super ? Mod4Mask : 0) |
         (hotkey.alt ? Mod1Mask : 0) | (hotkey.shift ? ShiftMask : 0);
  for (const std::string& name : hotkey.keysyms) {
    const KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol) continue;
    const KeyCode code = XKeysymToKeycode(x, sym);
    if (code != 0) codes.insert(code);
  }
  if (codes.empty()) return Err("the key is not on this keyboard");
  gdk_x11_display_error_trap_push(display);
  for (int code : codes) {
    // Caps Lock and Num Lock must not stop the hotkey.
    for (unsigned extra :
         {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XGrabKey(x, code, mods | extra, root, False, GrabModeAsync, GrabModeAsync);
    }
  }
  XSync(x, False);
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) {
    for (int code : codes) {
      for (unsigned extra :
           {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        XUngrabKey(x, code, mods | extra, root);
      }
    }
    XFlush(x);
    char text[256] = {};
    XGetErrorText(x, error, text, sizeof text);
    return Err(text);
  }
  return Ok();
}

GdkFilterReturn WindowHost::Impl::filter_key(XEvent* event) {
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = event->xkey;
  const unsigned state =
      key.state & ~(LockMask | Mod2Mask) & (ControlMask | Mod4Mask | Mod1Mask | ShiftMask);
  if (!hotkey_codes.count(static_cast<int>(key.keycode)) || state != hotkey_mods)
    return GDK_FILTER_CONTINUE;
  // Every press toggles, a release does nothing: a release may never come
  // with the modifiers still down (Ctrl let go before K), so no press may
  // wait for one.
  if (event->type == KeyPress) post([this] { owner->toggle_main_window(); });
  return GDK_FILTER_REMOVE;
}

Status WindowHost::apply_global_shortcut(const std::string& shortcut) {
  Impl& m = *impl_;
  const std::string text(foundation::trim(shortcut));
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    if (!text.empty()) foundation::log_warn("[hotkey] 当前会话不是 X11，全局快捷键不可用: " + text);
    return Ok();
  }
  if (text.empty()) {
    m.ungrab_hotkey();
    return Ok();
  }
  auto hotkey = parse_hotkey(text);
  if (!hotkey) return Err("快捷键格式无效（" + text + "）: " + hotkey.error());
  if (text == m.hotkey_text) return Ok();
  unsigned mods = 0;
  std::set<int> codes;
  // The new grab comes first, so a failed one leaves the old hotkey working.
  if (Status grabbed = m.grab_hotkey(*hotkey, mods, codes); !grabbed) {
    return Err("注册全局快捷键失败（可能与其他程序冲突）: " + grabbed.error());
  }
  std::set<int> old_codes = m.hotkey_codes;
  const unsigned old_mods = m.hotkey_mods;
  if (!old_codes.empty() && !(old_mods == mods && old_codes == codes)) {
    std::swap(m.hotkey_codes, old_codes);
    m.ungrab_hotkey();
  }
  m.hotkey_codes = std::move(codes);
  m.hotkey_mods = mods;
  m.hotkey_text = text;
  if (!m.filter_installed) {
    gdk_window_add_filter(nullptr, on_x_event, &m);
    XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), True, nullptr);
    m.filter_installed = true;
  }
  foundation::log_info("[hotkey] 已注册全局快捷键: " + text);
  return Ok();
}

}  // namespace lumenhold::shell::gtk
