#include "foundation/app_hooks.h"

#include <mutex>

namespace lumenhold::foundation {

namespace {

std::mutex g_mutex;
std::function<void()> g_tray_refresh;

}  // namespace

void refresh_tray_menu() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_mutex);
    hook = g_tray_refresh;
  }
  if (hook) hook();
}

void set_tray_refresh_hook(std::function<void()> hook) {
  std::lock_guard lock(g_mutex);
  g_tray_refresh = std::move(hook);
}

}  // namespace lumenhold::foundation
