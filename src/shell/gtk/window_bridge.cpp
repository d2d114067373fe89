// The page bridge: the script put into the page, the messages it sends
// (commands, dialogs, listens, its first frame drawn), answered only for the
// page on its own origin, and the events the program sends back into it.
#include "shell/gtk/internal/page_bridge.h"

#include <memory>
#include <string>

#include "foundation/json.h"
#include "shell/gtk/internal/file_choosers.h"
#include "shell/gtk/internal/main_thread.h"
#include "shell/gtk/internal/main_window.h"
#include "shell/gtk/window_host.h"

namespace lumenhold::shell::gtk {

// Builds the script that runs in the page, sorts the JSON messages it posts into dialogs, splash
// removal, listens or commands, and evaluates events back in the page. add_to installs the channel
// and the script; from then on take_message checks the origin and shape of a message before it
// branches on its kind. Command answers and events may start on another thread, so both go through
// post_to_main_thread before they touch WebKit.
extern const std::string_view kWindowBridgeTemplate;

namespace {

// The page bridge's script message channel.
constexpr const char* kMessageChannel = "lumenhold";

}  // namespace

std::string bridge_script(std::string_view version) {
  std::string script(kWindowBridgeTemplate);
  static constexpr std::string_view kMark = "@LH_APP_VERSION@";
  // The first mark is swapped for the version, so with "1.2.0" the 16 characters of the mark
  // become those 5; a template without a mark passes through unchanged.
  if (const std::size_t at = script.find(kMark); at != std::string::npos) {
    script.replace(at, kMark.size(), version);
  }
  return script;
}

PageBridge::PageBridge(std::string_view version, MainWindow& window,
                       std::function<void(std::string_view event)> on_listen)
    : script_(bridge_script(version)), window_(window), on_listen_(std::move(on_listen)) {}

Status PageBridge::add_to(WebKitUserContentManager* content) {
  // The detail after "::" must equal kMessageChannel, or messages would not reach on_message.
  // Connecting before registering leaves no moment when the channel exists without a listener. The
  // raw `this` means the bridge must outlive its use by the content manager.
  g_signal_connect(content, "script-message-with-reply-received::lumenhold", G_CALLBACK(on_message),
                   this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kMessageChannel, nullptr)) {
    return Err("cannot register the page bridge channel");
  }
  const std::string allowed = std::string(kPageOrigin) + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  // Injection at document start lets the page's own scripts find the bridge already in place.
  WebKitUserScript* script =
      webkit_user_script_new(script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return Ok();
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                                WebKitScriptMessageReply* reply, gpointer self) {
  // TRUE tells WebKit the reply is taken care of, even when it is sent only after this returns.
  static_cast<PageBridge*>(self)->take_message(value, reply);
  return TRUE;
}

void PageBridge::take_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the page on the program's own origin may call; the bridge is put
  // only into that page's main frame.
  WebKitWebView* view = window_.view();
  // The address is read afresh for this message. Once the window is destroyed the view is null,
  // and the message is refused.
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
    run_page_dialog(message, reply, js, window_.window());
    return;
  }
  if (kind == "drawn") {
    // The answer is a string holding JSON, not an object. It goes out before remove_splash, which
    // may start the check hook and the waiting tasks' timer.
    JSCValue* answer = jsc_value_new_string(js, R"({"ok":true,"result":null})");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    window_.remove_splash();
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
    on_listen_(message["event"].get<std::string>());
    return;
  }
  if (kind != "invoke" || !message.contains("command") || !message["command"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "malformed bridge message");
    return;
  }
  // A command may answer after this function has returned, so the reply and the borrowed context
  // each get a reference that keeps them alive until then.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  auto page = std::shared_ptr<PageReply>(new PageReply{reply, js}, [](PageReply* p) {
    // JSC objects are dropped on the UI thread only.
    post_to_main_thread([p] { delete p; });
  });
  // The answer's JSON is made on the replying thread and only the send is posted; the captured
  // `page` keeps the reply alive until that task has run.
  commands::ReplyChannel channel([page](commands::Reply r) {
    post_to_main_thread([page, answer = commands::reply_answer_json(r)] { page->send(answer); });
  });
  commands::CommandCall call{
      message["command"].get<std::string>(),
      message.contains("args") ? message["args"] : foundation::OrderedJson::object(),
      std::move(channel)};
  if (handler_) {
    handler_(call);
  } else {
    // With no handler set the call is rejected, so the page's promise does not stay pending.
    call.reply.reject(commands::command_not_found(call.name));
  }
}

void PageBridge::emit(std::string_view event, const std::string& payload_json) {
  // Event "saved" with payload {"n":1} gives
  // window.__lumenholdEvent&&window.__lumenholdEvent("saved",{"n":1}), which does nothing while
  // the page has not defined the function. The payload is pasted in as it is, so callers must pass
  // valid JSON.
  std::string script = "window.__lumenholdEvent&&window.__lumenholdEvent(" +
                       foundation::to_compact_json(foundation::OrderedJson(std::string(event))) +
                       "," + payload_json + ")";
  post_to_main_thread([this, script = std::move(script)] {
    // View and origin are looked up when the task runs, since the window may have closed or the
    // page changed since emit was called.
    WebKitWebView* view = window_.view();
    if (!view) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !is_page_origin(uri)) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace lumenhold::shell::gtk
