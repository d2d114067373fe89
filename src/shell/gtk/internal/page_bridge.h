// The page bridge: the script put into the page's main frame and the
// messages it sends (commands, dialogs, listens, its first frame drawn),
// answered only for the page on its own origin; and the events the program
// sends back into it.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "shell/page_host.h"

namespace lumenhold::shell::gtk {

class MainWindow;

// The bridge script with the program's version in it.
std::string bridge_script(std::string_view version);

class PageBridge {
 public:
  // `window` is the one whose page may call; `on_listen` gets every event the
  // page says it listens for.
  PageBridge(std::string_view version, MainWindow& window,
             std::function<void(std::string_view event)> on_listen);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Before add_to.
  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
  // Main thread: the script and the message channel into the view's
  // content manager. Error: the channel cannot be registered.
  Status add_to(WebKitUserContentManager* content);
  // Any thread: event `event` into the page, while it is on its origin.
  void emit(std::string_view event, const std::string& payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void take_message(JSCValue* value, WebKitScriptMessageReply* reply);

  const std::string script_;
  MainWindow& window_;
  const std::function<void(std::string_view)> on_listen_;
  CommandHandler handler_;
};

}  // namespace lumenhold::shell::gtk
