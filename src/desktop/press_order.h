// A drag's moves reach the page after its press, every one of them. The
// view passes the pointer's events to the page one at a time, each once the
// page has answered the one before, and of the moves that wait meanwhile it
// keeps only the last, with the others folded into it as its coalesced
// moves. But a press that waits too (behind a move the page has not yet
// answered, which on a busy page it answers only at its next frame) drops
// the moves folded in while it waited: a quick stroke lost its first moves,
// or became a straight line of two points. So, after a press of the main button, the window holds the
// pointer's events back until the page has had that press, and then hands
// them on in the order they came; the view folds them into one move behind
// the press, and keeps every one.
//
// The page says which presses it has had through a script of its own in a
// separate script world, in every frame, one message a press of the main
// button of a mouse or a pen, sent as the press reaches the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/gobject_ptr.h"
#include "desktop/held_events.h"

namespace vellora::gtk {

class PressOrder {
 public:
  // Adds the reporting script and its handler to `content`.
  explicit PressOrder(WebKitUserContentManager* content);
  ~PressOrder();
  PressOrder(const PressOrder&) = delete;
  PressOrder& operator=(const PressOrder&) = delete;

  // The view the held events go to; none once it is destroyed.
  void attach(GtkWidget* view) { held_.attach(view); }
  // Whether the pointer event the view is handed waits; a held event is
  // handed to the view again later, when handing_on() is true.
  bool hold(const GdkEvent& event);
  bool handing_on() const { return held_.handing_on(); }
  // The page that counts from here on starts at none; held events go to it.
  void restart();

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  // Holding is given up when the page, idle, has not told of a press (one
  // it never had, or was never told of), so that no drag waits for ever.
  static void on_silence(gpointer self);
  // Hands on the held events up to the next press the page has not had, or all of them.
  void hand_on(bool all);

  GObjectPtr<WebKitUserContentManager> content_;
  HeldEvents held_;
  unsigned handed_ = 0;  // presses of the main button handed to the view
  unsigned had_ = 0;     // of those, the ones the page has had
};

}  // namespace vellora::gtk
