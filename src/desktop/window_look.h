// What the toolkit draws for the page follows the page: the pop-ups of
// <select> elements take the dark or light look of the app's theme, and a
// tooltip from an element's title leaves the screen once its element is gone
// or covered, or once a dialog takes the window's focus, and comes back only
// when the pointer moves.
//
// The page reports through a script of its own in a separate script world,
// so neither the app's scripts nor any embedded frame can reach the handler;
// it takes only the three messages it knows.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/gobject_ptr.h"

namespace vellora::gtk {

class WindowLook {
 public:
  // Adds the reporting script and its handler to `content`; the view and
  // window are attached once they exist.
  explicit WindowLook(WebKitUserContentManager* content);
  ~WindowLook();
  WindowLook(const WindowLook&) = delete;
  WindowLook& operator=(const WindowLook&) = delete;

  void attach(GtkWidget* window, WebKitWebView* view);

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self);
  static gboolean on_query_tooltip(GtkWidget*, gint, gint, gboolean, GtkTooltip*, gpointer self);
  static gboolean on_motion(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_grab_notify(GtkWidget*, gboolean was_grabbed, gpointer self);

  void hide_tooltip();

  // Held so that no message reaches this object once it is gone.
  GObjectPtr<WebKitUserContentManager> content_;
  GtkWidget* view_ = nullptr;
  bool tooltip_hidden_ = false;
};

}  // namespace vellora::gtk
