// The global hotkey on X11: the key grab (Caps Lock and Num Lock ignored),
// the event filter that sees its presses, and the change of hotkey.
#include "shell/gtk/internal/x11.h"

#include "shell/gtk/internal/global_hotkey.h"

#include <set>
#include <string>

#include "foundation/log.h"
#include "foundation/text.h"
#include "shell/gtk/internal/main_thread.h"
#include "shell/hotkey.h"

namespace lumenhold::shell::gtk {

namespace {

// The grabs of one key: with and without Caps Lock and Num Lock.
constexpr unsigned kLockExtras[] = {0u, unsigned(LockMask), unsigned(Mod2Mask),
                                    unsigned(LockMask | Mod2Mask)};

void ungrab_keys(Display* x, Window root, const std::set<int>& codes, unsigned mods) {
  for (int code : codes) {
    for (unsigned extra : kLockExtras) XUngrabKey(x, code, mods | extra, root);
  }
  XFlush(x);
}

Status grab_keys(const Hotkey& hotkey, unsigned& mods, std::set<int>& codes) {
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
    for (unsigned extra : kLockExtras) {
      XGrabKey(x, code, mods | extra, root, False, GrabModeAsync, GrabModeAsync);
    }
  }
  XSync(x, False);
  const int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) {
    ungrab_keys(x, root, codes, mods);
    char text[256] = {};
    XGetErrorText(x, error, text, sizeof text);
    return Err(text);
  }
  return Ok();
}

}  // namespace

GdkFilterReturn GlobalHotkey::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* hotkey = static_cast<GlobalHotkey*>(self);
  const XEvent* event = static_cast<XEvent*>(xevent);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = event->xkey;
  const unsigned state =
      key.state & ~(LockMask | Mod2Mask) & (ControlMask | Mod4Mask | Mod1Mask | ShiftMask);
  if (!hotkey->codes_.count(static_cast<int>(key.keycode)) || state != hotkey->mods_)
    return GDK_FILTER_CONTINUE;
  // Every press toggles, a release does nothing: a release may never come
  // with the modifiers still down (Ctrl let go before K), so no press may
  // wait for one.
  if (event->type == KeyPress) post_to_main_thread(hotkey->on_press_);
  return GDK_FILTER_REMOVE;
}

void GlobalHotkey::ungrab() {
  if (codes_.empty()) return;
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  ungrab_keys(x, DefaultRootWindow(x), codes_, mods_);
  codes_.clear();
  mods_ = 0;
  text_.clear();
}

void GlobalHotkey::release() {
  if (filter_installed_) gdk_window_remove_filter(nullptr, on_x_event, this);
  filter_installed_ = false;
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) ungrab();
}

Status GlobalHotkey::apply(const std::string& shortcut) {
  const std::string text(foundation::trim(shortcut));
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    if (!text.empty()) foundation::log_warn("[hotkey] 当前会话不是 X11，全局快捷键不可用: " + text);
    return Ok();
  }
  if (text.empty()) {
    ungrab();
    return Ok();
  }
  auto hotkey = parse_hotkey(text);
  if (!hotkey) return Err("快捷键格式无效（" + text + "）: " + hotkey.error());
  if (text == text_) return Ok();
  unsigned mods = 0;
  std::set<int> codes;
  // The new grab comes first, so a failed one leaves the old hotkey working.
  if (Status grabbed = grab_keys(*hotkey, mods, codes); !grabbed) {
    return Err("注册全局快捷键失败（可能与其他程序冲突）: " + grabbed.error());
  }
  std::set<int> old_codes = codes_;
  const unsigned old_mods = mods_;
  if (!old_codes.empty() && !(old_mods == mods && old_codes == codes)) {
    std::swap(codes_, old_codes);
    ungrab();
  }
  codes_ = std::move(codes);
  mods_ = mods;
  text_ = text;
  if (!filter_installed_) {
    gdk_window_add_filter(nullptr, on_x_event, this);
    XkbSetDetectableAutoRepeat(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), True, nullptr);
    filter_installed_ = true;
  }
  foundation::log_info("[hotkey] 已注册全局快捷键: " + text);
  return Ok();
}

}  // namespace lumenhold::shell::gtk
