// The window's check hook: with LUMENHOLD_WINDOW_PROBE set, the loaded page
// calls one command through its bridge and the view's picture is written.
#include "shell/gtk/internal/window_probe.h"

#include <filesystem>
#include <string>

#include "foundation/files.h"
#include "platform/known_folders.h"

namespace lumenhold::shell::gtk {

namespace {

void write_text_file(const std::filesystem::path& path, std::string_view text) {
  (void)foundation::write_file_atomic(path, text);
}

}  // namespace

void probe_note(const char* file, std::string_view text) {
  auto dir = platform::env_var("LUMENHOLD_WINDOW_PROBE");
  if (!dir || dir->empty()) return;
  write_text_file(std::filesystem::path(*dir) / file, text);
}

void start_window_probe(WebKitWebView* view, const std::string& dir) {
  // A check hook: the page calls one read-only command through its bridge,
  // then the view's picture is written; "done" is written last.
  static constexpr const char* kBody =
      "return JSON.stringify(await window.LumenholdBridge.invoke('get_app_paths', {}));";
  struct Probe {
    std::filesystem::path dir;
  };
  auto* job = new Probe{dir};
  webkit_web_view_call_async_javascript_function(
      view, kBody, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Probe*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          write_text_file(job->dir / "invoke.json", text ? text : "");
          g_free(text);
          g_object_unref(value);
        } else {
          write_text_file(job->dir / "invoke-error.txt", error ? error->message : "failed");
          if (error) g_error_free(error);
        }
        webkit_web_view_get_snapshot(
            WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
            nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
              auto* job = static_cast<Probe*>(data);
              GError* error = nullptr;
              cairo_surface_t* surface =
                  webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
              if (surface) {
                cairo_surface_write_to_png(surface, (job->dir / "window.png").c_str());
                cairo_surface_destroy(surface);
              } else if (error) {
                g_error_free(error);
              }
              write_text_file(job->dir / "done", "");
              delete job;
            },
            job);
      },
      job);
}

}  // namespace lumenhold::shell::gtk
