// The open and save dialogs of the desktop: GtkFileChooserNative, shown on
// the UI thread whichever thread asks.
#pragma once

#include <string>

#include "platform/file_dialogs.h"

typedef struct _GtkWindow GtkWindow;

namespace vellora::gtk {

// The dialogs belong to `parent` (the program's window, which outlives
// them); with none they stand alone.
class GtkFileDialogs final : public FileDialogs {
 public:
  explicit GtkFileDialogs(GtkWindow* parent = nullptr) : parent_(parent) {}
  std::optional<FileDialogAnswer> pick_open(const FileDialogFilter& filter) override;
  std::optional<FileDialogAnswer> pick_save(const FileDialogFilter& filter, const std::string& suggested_name) override;

 private:
  GtkWindow* const parent_;
};

}  // namespace vellora::gtk
