// The open and save dialogs of the desktop: GtkFileChooserNative, shown on
// the UI thread whichever thread asks.
#pragma once

#include <string>

#include "platform/file_dialogs.h"

namespace vellora::gtk {

class GtkFileDialogs final : public FileDialogs {
 public:
  std::optional<FileDialogAnswer> pick_open(const FileDialogFilter& filter) override;
  std::optional<FileDialogAnswer> pick_save(const FileDialogFilter& filter, const std::string& suggested_name) override;
};

}  // namespace vellora::gtk
