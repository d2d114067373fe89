// What every part of the window host uses: a task posted to GTK's main
// thread, and the page's pending reply, whose WebKit references are dropped
// there.
#pragma once

#include <glib.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace lumenhold::shell::gtk {

// Any thread: runs `task` on GTK's main thread, in posting order.
inline void post_to_main_thread(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Hands a reply text back to the page's pending postMessage; owns one
// reference to each, dropped on the main thread.
struct PageReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  ~PageReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  void send(const std::string& text) {
    JSCValue* value = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

}  // namespace lumenhold::shell::gtk
