// The window's check hook: with LUMENHOLD_WINDOW_PROBE set, the page's own
// timeline is written once its content is drawn, then the loaded page calls
// one command through its bridge and the view's picture is written.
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

struct Probe {
  std::filesystem::path dir;
};

// The answer of an async script call as text, or the error's text.
std::string script_answer(GObject* source, GAsyncResult* result, bool& ok) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  ok = value != nullptr;
  std::string text;
  if (value) {
    gchar* chars = jsc_value_to_string(value);
    text = chars ? chars : "";
    g_free(chars);
    g_object_unref(value);
  } else {
    text = error ? error->message : "failed";
    if (error) g_error_free(error);
  }
  return text;
}

void take_picture(WebKitWebView* view, Probe* job) {
  // A bench leaves the picture out: it costs a paint of the whole page.
  std::error_code ec;
  if (std::filesystem::exists(job->dir / "no-picture", ec)) {
    write_text_file(job->dir / "done", "");
    delete job;
    return;
  }
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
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
}

// The page calls one read-only command through its bridge, then the picture
// is taken; "done" is written last.
void call_command(WebKitWebView* view, Probe* job) {
  static constexpr const char* kBody =
      "return JSON.stringify(await window.LumenholdBridge.invoke('get_app_paths', {}));";
  webkit_web_view_call_async_javascript_function(
      view, kBody, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Probe*>(data);
        bool ok = false;
        const std::string text = script_answer(source, result, ok);
        write_text_file(job->dir / (ok ? "invoke.json" : "invoke-error.txt"), text);
        take_picture(WEBKIT_WEB_VIEW(source), job);
      },
      job);
}

}  // namespace

void probe_note(const char* file, std::string_view text) {
  auto dir = platform::env_var("LUMENHOLD_WINDOW_PROBE");
  if (!dir || dir->empty()) return;
  write_text_file(std::filesystem::path(*dir) / file, text);
}

void start_window_probe(WebKitWebView* view, const std::string& dir, bool wait_for_content) {
  auto* job = new Probe{dir};
  if (!wait_for_content) {
    call_command(view, job);
    return;
  }
  // The page marks "content-drawn" once its sidebar and start page are on
  // screen; its marks and the navigation's timing are written then.
  static constexpr const char* kBody = R"(
    const drawn = () => performance.getEntriesByName('content-drawn', 'mark').length > 0;
    if (!drawn()) {
      await new Promise((resolve) => {
        const observer = new PerformanceObserver(() => {
          if (drawn()) { observer.disconnect(); resolve(); }
        });
        observer.observe({ entryTypes: ['mark'] });
        if (drawn()) { observer.disconnect(); resolve(); }
      });
    }
    return JSON.stringify({
      timeOrigin: performance.timeOrigin,
      entries: performance.getEntries().map((entry) => entry.toJSON()),
    });)";
  webkit_web_view_call_async_javascript_function(
      view, kBody, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* job = static_cast<Probe*>(data);
        bool ok = false;
        const std::string text = script_answer(source, result, ok);
        write_text_file(job->dir / (ok ? "content-drawn" : "content-error.txt"), text);
        call_command(WEBKIT_WEB_VIEW(source), job);
      },
      job);
}

}  // namespace lumenhold::shell::gtk
