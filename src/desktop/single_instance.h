// One running program per data folder. The first instance listens on an
// abstract Unix socket named after the data folder with its links resolved
// (it leaves no file anywhere and vanishes with the process); a later launch
// of the same user connects, asks the first to show its window, and ends.
// A name that another account holds is never handed over to: the launch
// runs on its own (see platform/single_instance_name.h).
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>

#include "desktop/gobject_ptr.h"

namespace vellora::gtk {

class SingleInstance {
 public:
  enum class Role { Primary, HandedOver };
  // Primary: this process runs its own window; `on_present` runs on the
  // main thread whenever a launch of this user hands over to it.
  Role claim(const std::filesystem::path& data_dir, std::function<void()> on_present);
  // Gives the name up: a launch from now on runs on its own.
  void release();

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);
  GObjectPtr<GSocketService> service_;
  std::function<void()> on_present_;
};

}  // namespace vellora::gtk
