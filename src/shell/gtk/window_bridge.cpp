// The page bridge: the script put into the page, the messages it sends
// (commands, dialogs, listens, its first frame drawn), answered only for the
// page on its own origin, and the events the program sends back into it.
#include "shell/gtk/window_host.h"

#include <memory>
#include <string>

#include "foundation/json.h"
#include "shell/gtk/internal/window_impl.h"

namespace lumenhold::shell::gtk {

extern const std::string_view kWindowBridgeTemplate;

std::string bridge_script(std::string_view version) {
  std::string script(kWindowBridgeTemplate);
  static constexpr std::string_view kMark = "@LH_APP_VERSION@";
  if (const std::size_t at = script.find(kMark); at != std::string::npos) {
    script.replace(at, kMark.size(), version);
  }
  return script;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<WindowHost::Impl*>(self)->take_message(value, reply);
  return TRUE;
}

void WindowHost::Impl::take_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the page on the program's own origin may call; the bridge is put
  // only into that page's main frame.
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri || !is_page_origin(uri) || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return;
  }
  gchar* text = jsc_value_to_string(value);
  auto parsed = foundation::parse_ordered_json(text);
  g_free(text);
  if (!parsed || !parsed->is_object()) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return;
  }
  const foundation::OrderedJson& message = *parsed;
  JSCContext* js = jsc_value_get_context(value);
  const std::string kind = message.value("kind", "");
  if (kind == "dialog") {
    run_dialog(message, reply, js);
    return;
  }
  if (kind == "drawn") {
    JSCValue* answer = jsc_value_new_string(js, R"({"ok":true,"result":null})");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    remove_splash();
    return;
  }
  if (kind == "listen") {
    if (!message.contains("event") || !message["event"].is_string()) {
      webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
      return;
    }
    JSCValue* answer = jsc_value_new_string(js, R"({"ok":true,"result":null})");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    owner->page_listens(message["event"].get<std::string>());
    return;
  }
  if (kind != "invoke" || !message.contains("command") || !message["command"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return;
  }
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  auto page = std::shared_ptr<PageReply>(new PageReply{reply, js}, [this](PageReply* p) {
    // JSC objects are dropped on the UI thread only.
    post([p] { delete p; });
  });
  commands::ReplyChannel channel([this, page](commands::Reply r) {
    post([page, answer = commands::reply_answer_json(r)] { page->send(answer); });
  });
  commands::CommandCall call{
      message["command"].get<std::string>(),
      message.contains("args") ? message["args"] : foundation::OrderedJson::object(),
      std::move(channel)};
  if (handler) {
    handler(call);
  } else {
    call.reply.reject(commands::command_not_found(call.name));
  }
}

void WindowHost::emit_event(std::string_view event, std::string payload_json) {
  std::string script = "window.__lumenholdEvent&&window.__lumenholdEvent(" +
                       foundation::to_compact_json(foundation::OrderedJson(std::string(event))) +
                       "," + payload_json + ")";
  impl_->post([impl = impl_.get(), script = std::move(script)] {
    if (!impl->view) return;
    const char* uri = webkit_web_view_get_uri(impl->view);
    if (!uri || !is_page_origin(uri)) return;
    webkit_web_view_evaluate_javascript(impl->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace lumenhold::shell::gtk
