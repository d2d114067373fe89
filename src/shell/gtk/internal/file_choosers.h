// File choosers: the page's open and save dialogs, answered through the
// bridge, and the program's own path picks, which another thread waits for.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "commands/path_request.h"
#include "foundation/json.h"
#include "platform/result.h"
#include "shell/internal/path_answer.h"

namespace lumenhold::shell::gtk {

// Main thread: shows the chooser a bridge "dialog" message asks for, over
// `parent` (may be null); the paths, or null on cancel, go back through
// `reply`.
void run_page_dialog(const foundation::OrderedJson& message, WebKitScriptMessageReply* reply,
                     JSCContext* js, GtkWindow* parent);

// The program's own picks, each shown on the main thread while its caller
// waits.
class PathPicks {
 public:
  // Any thread but the main thread: the chosen path, nothing on cancel or
  // once the event loop has ended.
  Result<std::optional<std::string>> pick(const commands::PathRequest& request);
  // After the event loop: a chooser still open gets no answer now, so every
  // waiter is let go with nothing, and later picks get nothing at once.
  void close();

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::set<std::shared_ptr<internal::PathAnswer>> waiting_;
};

}  // namespace lumenhold::shell::gtk
