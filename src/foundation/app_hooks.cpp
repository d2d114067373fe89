/*
 * Keeps two replaceable callbacks behind one mutex, and each call copies its hook under the lock
 * and runs the copy afterwards.
 */
#include "foundation/app_hooks.h"

#include <mutex>

namespace lumenhold::foundation {

namespace {

std::mutex g_mutex;
std::function<void()> g_tray_refresh;
std::function<std::string()> g_codex_control_url;

}  // namespace

void refresh_tray_menu() {
  std::function<void()> hook;
  {
    std::lock_guard lock(g_mutex);
    hook = g_tray_refresh;
  }
  // Runs outside the lock, so a slow hook blocks no other caller and a hook may itself use these
  // functions without deadlock.
  if (hook) hook();
}

void set_tray_refresh_hook(std::function<void()> hook) {
  std::lock_guard lock(g_mutex);
  g_tray_refresh = std::move(hook);
}

std::optional<std::string> codex_control_url() {
  std::function<std::string()> hook;
  {
    std::lock_guard lock(g_mutex);
    hook = g_codex_control_url;
  }
  if (!hook) return std::nullopt;
  return hook();
}

void set_codex_control_url_hook(std::function<std::string()> hook) {
  std::lock_guard lock(g_mutex);
  g_codex_control_url = std::move(hook);
}

}  // namespace lumenhold::foundation
