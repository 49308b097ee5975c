// One running program per data folder. The first instance listens on an
// abstract Unix socket named after the data folder with its links resolved
// (it leaves no file anywhere and vanishes with the process); a later launch
// of the same user connects, asks the first to show its window, tells it
// its own version (so that an older program learns that a newer one is
// installed), and ends.
// A name that another account holds is never handed over to: the launch
// runs on its own (see platform/single_instance_name.h).
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/gobject_ptr.h"

namespace vellora::gtk {

class SingleInstance {
 public:
  enum class Role { Primary, HandedOver };
  SingleInstance() = default;
  ~SingleInstance() { release(); }
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  // The version a launch that handed over said it is; none from a launch
  // of an older program, which says nothing.
  using OnPresent = std::function<void(std::optional<std::string> launched_version)>;
  // Primary: this process runs its own window; `on_present` runs on the
  // main thread whenever a launch of this user hands over to it. A launch
  // that hands over tells the holder `version`.
  Role claim(const std::filesystem::path& data_dir, std::string_view version, OnPresent on_present);
  // Gives the name up: a launch from now on runs on its own.
  void release();

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection*, GObject*, gpointer self);
  static void on_greeting(GObject* stream, GAsyncResult* result, gpointer connection);
  GObjectPtr<GSocketService> service_;
  // Ends the greetings still being read when the name is given up.
  GObjectPtr<GCancellable> reading_;
  OnPresent on_present_;
};

}  // namespace vellora::gtk
