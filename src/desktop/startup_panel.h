// What the window shows until the page is loaded: a plain panel that says
// the program is starting and, when start-up has to wait, why and what to
// do. The window is on screen at once, whatever the core's start-up takes.
#pragma once

#include <gtk/gtk.h>

#include "lib/startup.h"

namespace vellora::gtk {

class StartupPanel {
 public:
  StartupPanel();
  // The panel's widget, owned by the container it is put in.
  GtkWidget* widget() const { return box_; }
  void say(const StartupNotice& notice);

 private:
  GtkWidget* box_;
  GtkWidget* reason_;
  GtkWidget* remedy_;
};

}  // namespace vellora::gtk
