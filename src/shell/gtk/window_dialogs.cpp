// File choosers: the page's open and save dialogs through the bridge, and
// the program's own path picks, which wait for the user on another thread.
#include "shell/gtk/internal/file_choosers.h"

#include <filesystem>
#include <optional>
#include <string>

#include "commands/command_call.h"
#include "foundation/json.h"
#include "shell/gtk/internal/main_thread.h"

namespace lumenhold::shell::gtk {

namespace {

// Shows GTK's native choosers and carries the chosen paths back to whoever asked. run_page_dialog
// builds a chooser from the page's options and returns at once; its response handler later answers
// the page. PathPicks::pick posts its chooser to the main thread and blocks the caller until a
// response or close finishes the shared PathAnswer, with waiting_ and closed_ guarded by one
// mutex. A selection without a local path comes back as nullopt, the same as a cancel.
std::optional<std::string> chooser_local_path(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  if (!name) return std::nullopt;
  std::string path(name);
  g_free(name);
  return path;
}

}  // namespace

void run_page_dialog(const foundation::OrderedJson& message, WebKitScriptMessageReply* reply,
                     JSCContext* js, GtkWindow* parent) {
  // Options that are absent or not an object count as empty, so the dialog still opens with
  // defaults.
  const foundation::OrderedJson options =
      message.contains("options") && message["options"].is_object()
          ? message["options"]
          : foundation::OrderedJson::object();
  // Saving wins over the other flags: mode "save" with "directory": true still gives a save dialog
  // for one file. A mode other than "save" opens.
  const bool save = message.value("mode", "") == "save";
  const bool directory = !save && options.value("directory", false);
  const bool multiple = !save && options.value("multiple", false);
  const std::string title = options.contains("title") && options["title"].is_string()
                                ? options["title"].get<std::string>()
                                : std::string();
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (options.contains("defaultPath") && options["defaultPath"].is_string()) {
    const std::filesystem::path start = options["defaultPath"].get<std::string>();
    std::error_code ec;
    // An existing folder becomes the start folder. Otherwise the path is split: saving with
    // /home/u/out.csv starts in /home/u with the name out.csv, while a relative out.csv sets only
    // the name.
    if (std::filesystem::is_directory(start, ec)) {
      gtk_file_chooser_set_current_folder(fc, start.c_str());
    } else {
      if (start.has_parent_path() && start.is_absolute()) {
        gtk_file_chooser_set_current_folder(fc, start.parent_path().c_str());
      }
      if (save && start.has_filename())
        gtk_file_chooser_set_current_name(fc, start.filename().c_str());
      // An open offers the file itself where it exists (an import, the
      // file the export wrote).
      if (!save && start.is_absolute() && std::filesystem::is_regular_file(start, ec))
        gtk_file_chooser_select_filename(fc, start.c_str());
    }
  }
  if (options.contains("filters") && options["filters"].is_array()) {
    for (const auto& f : options["filters"]) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& ext : f["extensions"]) {
          if (ext.is_string())
            gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
        }
      }
      // The chooser takes over the new filter's floating reference, so there is no unref here.
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  // The user answers long after this function returns, so the reply and the context are kept alive
  // by references of their own.
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  // What the response handler needs later; `multiple` decides whether the page gets an array or a
  // single string.
  struct DialogJob {
    PageReply page;
    bool multiple;
  };
  auto* job = new DialogJob{{reply, js}, multiple};
  // The handler owns the job and the chooser's only reference from here, and releases both after
  // it has answered.
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* job = static_cast<DialogJob*>(data);
                     foundation::OrderedJson result;  // null on cancel
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
                       if (job->multiple) {
                         result = foundation::OrderedJson::array();
                         GSList* names = gtk_file_chooser_get_filenames(fc);
                         for (GSList* n = names; n; n = n->next) {
                           result.push_back(static_cast<const char*>(n->data));
                         }
                         g_slist_free_full(names, g_free);
                         // An empty list becomes null, so the page sees the same value as for a
                         // cancel.
                         if (result.empty()) result = nullptr;
                       } else if (auto path = chooser_local_path(fc)) {
                         result = *path;
                       }
                     }
                     // A cancel is resolved with null rather than rejected, so the page need not
                     // treat it as an error.
                     job->page.send(commands::reply_answer_json(
                         commands::Reply::resolved(foundation::to_compact_json(result))));
                     delete job;
                     g_object_unref(dialog);
                   }),
                   job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Call this off the main thread: the chooser is shown by a task posted there, which could not run
// while that thread waited here.
Result<std::optional<std::string>> PathPicks::pick(const commands::PathRequest& request) {
  auto pick = std::make_shared<internal::PathAnswer>();
  {
    // The check and the insert share one lock, so a pick either sees closed_ or is in waiting_
    // when close takes the set; none can slip between and wait on.
    std::lock_guard lock(mutex_);
    if (closed_) return std::optional<std::string>();
    waiting_.insert(pick);
  }
  // Both are captured by value, because close may let pick return before this task runs, and a
  // reference to `request` would then dangle.
  post_to_main_thread([pick, request] {
    const bool folder = request.kind == commands::PathRequest::Kind::kFolder;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, nullptr,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    // Without a filter name the extensions are ignored and files of all kinds are offered.
    if (!request.filter_name.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, request.filter_name.c_str());
      for (const std::string& ext : request.extensions) {
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    }
    // A signal carries only a raw pointer, so the shared pointer travels in a heap copy; it keeps
    // the PathAnswer alive even if pick has already returned.
    auto* holder = new std::shared_ptr<internal::PathAnswer>(pick);
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* holder = static_cast<std::shared_ptr<internal::PathAnswer>*>(data);
                       (*holder)->finish(response == GTK_RESPONSE_ACCEPT
                                             ? chooser_local_path(GTK_FILE_CHOOSER(dialog))
                                             : std::nullopt);
                       delete holder;
                       g_object_unref(dialog);
                     }),
                     holder);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
  // The wait happens outside the lock, or close could not take the mutex to end it.
  std::optional<std::string> path = pick->wait();
  {
    std::lock_guard lock(mutex_);
    // After close the set is already empty and this erases nothing.
    waiting_.erase(pick);
  }
  return path;
}

void PathPicks::close() {
  std::set<std::shared_ptr<internal::PathAnswer>> waiting;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // The set is moved out so that finish is called without the lock, which the woken picks need
    // for their own erase. Later picks see closed_ and return an empty path without showing a
    // chooser.
    waiting.swap(waiting_);
  }
  for (const auto& p : waiting) p->finish(std::nullopt);
}

}  // namespace lumenhold::shell::gtk
