#include "desktop/file_dialogs.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <system_error>

#include "desktop/gobject_ptr.h"
#include "platform/glob_pattern.h"
#include "platform/save_name.h"

namespace vellora::gtk {

namespace {

struct DialogRequest {
  GtkFileChooserAction action;
  FileDialogFilter filter;
  std::string suggested_name;
};

// The chooser itself, shown once.
std::optional<FileDialogAnswer> run_chooser(GtkWindow* parent, const DialogRequest& request) {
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

// Asked when the kind's extension, added to the typed name, names a file
// that is already there: the chooser asked about the name as typed.
bool confirm_replace(GtkWindow* parent, const std::filesystem::path& path) {
  // Shown as text, whatever bytes the names hold.
  GCharPtr name(g_filename_display_basename(path.c_str()));
  GCharPtr folder(g_filename_display_basename(path.parent_path().c_str()));
  GtkWidget* question =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Tệp “%s” đã có. Thay thế tệp này?", name.get());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(question),
                                           "Tệp đã có trong “%s”. Thay thế sẽ ghi đè nội dung của tệp.", folder.get());
  gtk_window_set_title(GTK_WINDOW(question), "Thay thế tệp?");
  gtk_dialog_add_button(GTK_DIALOG(question), "_Huỷ", GTK_RESPONSE_CANCEL);
  GtkWidget* replace = gtk_dialog_add_button(GTK_DIALOG(question), "_Thay thế", GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(gtk_widget_get_style_context(replace), "destructive-action");
  // As the chooser's own question: Enter replaces.
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  gint response = gtk_dialog_run(GTK_DIALOG(question));
  gtk_widget_destroy(question);
  return response == GTK_RESPONSE_ACCEPT;
}

// Runs on the UI thread; gtk_native_dialog_run keeps the window's events
// flowing while it waits. A save answer carries the kind's extension; when
// adding it names a file already there and the teacher keeps that file, the
// chooser comes back with the full name.
std::optional<FileDialogAnswer> run_dialog(GtkWindow* parent, DialogRequest request) {
  for (;;) {
    auto answer = run_chooser(parent, request);
    if (!answer || !answer->local_path || request.action != GTK_FILE_CHOOSER_ACTION_SAVE) return answer;
    auto typed = *answer->local_path;
    auto full = with_filter_extension(typed, request.filter);
    std::error_code ec;
    if (full == typed || !std::filesystem::exists(full, ec) || confirm_replace(parent, full)) {
      answer->local_path = full;
      return answer;
    }
    request.filter.folder = full.parent_path();
    request.suggested_name = full.filename().string();
  }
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
