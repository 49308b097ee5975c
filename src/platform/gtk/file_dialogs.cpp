/*
 * Runs a GTK native file chooser for a caller on any thread and returns what the user picked. The
 * two public methods only fill in a request. A caller that owns the default main context runs the
 * dialog directly; any other passes a heap-held job to that context and blocks on a future until
 * the job is answered or dropped.
 */
#include "platform/gtk/file_dialogs.h"

#include <gtk/gtk.h>

#include <future>

#include "platform/glob_pattern.h"
#include "platform/gtk/gobject_ptr.h"

namespace vellora::gtk {

namespace {

struct DialogRequest {
  GtkFileChooserAction action;
  FileDialogFilter filter;
  std::string suggested_name;
};

// Runs on the UI thread; gtk_native_dialog_run keeps the window's events
// flowing while it waits.
std::optional<FileDialogAnswer> run_dialog(const DialogRequest& request) {
  // A native dialog is a plain GObject that no window owns, so this reference has to be dropped on
  // each return path.
  GObjectPtr<GtkFileChooserNative> dialog(
      gtk_file_chooser_native_new(nullptr, nullptr, request.action, nullptr, nullptr));
  GtkFileFilter* filter = gtk_file_filter_new();  // the chooser takes it over
  gtk_file_filter_set_name(filter, request.filter.name.c_str());
  for (const auto& ext : request.filter.extensions)
    gtk_file_filter_add_pattern(filter, case_blind_pattern(ext).c_str());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_add_filter(chooser, filter);
  if (request.action == GTK_FILE_CHOOSER_ACTION_SAVE)
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get()));
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
  if (!file) return std::nullopt;
  FileDialogAnswer answer;
  // A null path still yields an answer, with `local_path` empty, which keeps a remote choice
  // distinct from a cancel.
  GCharPtr path(g_file_get_path(file.get()));
  if (path) answer.local_path = std::filesystem::path(path.get());
  return answer;
}

struct Pending {
  DialogRequest request;
  std::promise<std::optional<FileDialogAnswer>> answer;
};

std::optional<FileDialogAnswer> show(DialogRequest request) {
  // Called on the UI thread itself, waiting for a hand-over would never end.
  if (g_main_context_is_owner(g_main_context_default())) return run_dialog(request);
  auto pending = std::make_unique<Pending>(Pending{std::move(request), {}});
  // Taken before the hand-over, because afterwards the UI thread may delete the job at any moment.
  auto future = pending->answer.get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<Pending*>(data);
        job->answer.set_value(run_dialog(job->request));
        // One run only: a second `set_value` on the same promise would throw.
        return G_SOURCE_REMOVE;
      },
      pending.get(), +[](gpointer data) { std::unique_ptr<Pending> done(static_cast<Pending*>(data)); });
  // The destroy callback owns the job now and deletes it whether or not it ran; deleting it unrun
  // breaks the promise, which ends the wait below.
  pending.release();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the loop ended before the dialog could be shown
  }
}

}  // namespace

std::optional<FileDialogAnswer> GtkFileDialogs::pick_open(const FileDialogFilter& filter) {
  return show(DialogRequest{GTK_FILE_CHOOSER_ACTION_OPEN, filter, {}});
}

std::optional<FileDialogAnswer> GtkFileDialogs::pick_save(const FileDialogFilter& filter,
                                                          const std::string& suggested_name) {
  return show(DialogRequest{GTK_FILE_CHOOSER_ACTION_SAVE, filter, suggested_name});
}

}  // namespace vellora::gtk
