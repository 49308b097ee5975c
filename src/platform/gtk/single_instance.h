// One running program per data folder. The first instance listens on an
// abstract Unix socket named after the data folder with its links resolved
// (it leaves no file anywhere and vanishes with the process); a later launch
// connects, asks the first to show its window, and ends.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>

#include "platform/gtk/gobject_ptr.h"

namespace vellora::gtk {

class SingleInstance {
 public:
  enum class Role { Primary, HandedOver };
  // Primary: this process owns the data folder; `on_present` runs on the
  // main thread whenever another launch hands over.
  Role claim(const std::filesystem::path& data_dir, std::function<void()> on_present);
  // Gives the name up: a launch from now on runs on its own.
  void release();

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);
  GObjectPtr<GSocketService> service_;
  std::function<void()> on_present_;
};

}  // namespace vellora::gtk
