#include "desktop/file_dialogs.h"

#include <gtk/gtk.h>

#include <future>

#include "desktop/gobject_ptr.h"
#include "platform/glob_pattern.h"

namespace vellora::gtk {

namespace {

struct DialogRequest {
  GtkFileChooserAction action;
  FileDialogFilter filter;
  std::string suggested_name;
};

// Runs on the UI thread; gtk_native_dialog_run keeps the window's events
// flowing while it waits.
std::optional<FileDialogAnswer> run_dialog(GtkWindow* parent, const DialogRequest& request) {
  // Over the window and modal to it: the window manager keeps it on top of
  // the window, not over the whole screen.
  GObjectPtr<GtkFileChooserNative> dialog(
      gtk_file_chooser_native_new(request.filter.title.c_str(), parent, request.action, nullptr, nullptr));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), parent != nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();  // the chooser takes it over
  gtk_file_filter_set_name(filter, request.filter.name.c_str());
  for (const auto& ext : request.filter.extensions)
    gtk_file_filter_add_pattern(filter, case_blind_pattern(ext).c_str());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_add_filter(chooser, filter);
  if (request.filter.folder) gtk_file_chooser_set_current_folder(chooser, request.filter.folder->c_str());
  if (request.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get()));
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  GObjectPtr<GFile> file(gtk_file_chooser_get_file(chooser));
  if (!file) return std::nullopt;
  FileDialogAnswer answer;
  GCharPtr path(g_file_get_path(file.get()));
  if (path) answer.local_path = std::filesystem::path(path.get());
  return answer;
}

struct Pending {
  GtkWindow* parent;
  DialogRequest request;
  std::promise<std::optional<FileDialogAnswer>> answer;
};

std::optional<FileDialogAnswer> show(GtkWindow* parent, DialogRequest request) {
  // Called on the UI thread itself, waiting for a hand-over would never end.
  if (g_main_context_is_owner(g_main_context_default())) return run_dialog(parent, request);
  auto pending = std::make_unique<Pending>(Pending{parent, std::move(request), {}});
  auto future = pending->answer.get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<Pending*>(data);
        job->answer.set_value(run_dialog(job->parent, job->request));
        return G_SOURCE_REMOVE;
      },
      pending.get(), +[](gpointer data) { std::unique_ptr<Pending> done(static_cast<Pending*>(data)); });
  pending.release();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the loop ended before the dialog could be shown
  }
}

}  // namespace

std::optional<FileDialogAnswer> GtkFileDialogs::pick_open(const FileDialogFilter& filter) {
  return show(parent_, DialogRequest{GTK_FILE_CHOOSER_ACTION_OPEN, filter, {}});
}

std::optional<FileDialogAnswer> GtkFileDialogs::pick_save(const FileDialogFilter& filter,
                                                          const std::string& suggested_name) {
  return show(parent_, DialogRequest{GTK_FILE_CHOOSER_ACTION_SAVE, filter, suggested_name});
}

}  // namespace vellora::gtk
