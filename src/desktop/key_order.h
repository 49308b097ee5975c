// Keys reach the page after the click typed before them. The view passes
// the pointer's events to the page one at a time, each once the page has
// answered the one before, and the keyboard's in a line of their own: on a
// busy page a key typed just after a click overtakes the click's release
// and lands where the keyboard was before the click (the page's body, not
// the text box the click opens). So the window holds a key back while the
// page has not had a release handed to the view before it, and hands the
// held keys on in the order they came once the page has had it.
//
// The page says what it has had through a script of its own in a separate
// script world, in every frame, one message a release or key press, sent
// once the page has handled it and what it started at once; neither the
// app's scripts nor an embedded frame reach anything but that count.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/gobject_ptr.h"
#include "desktop/held_events.h"

namespace vellora::gtk {

class KeyOrder {
 public:
  // Adds the reporting script and its handler to `content`.
  explicit KeyOrder(WebKitUserContentManager* content);
  ~KeyOrder();
  KeyOrder(const KeyOrder&) = delete;
  KeyOrder& operator=(const KeyOrder&) = delete;

  // The view the held keys go to; none once it is destroyed.
  void attach(GtkWidget* view) { held_.attach(view); }
  // A release the page counts was handed to the view; `handed` is the count
  // of releases and key presses handed since the page's load, this one in.
  void released(unsigned handed);
  // Releases handed before were dropped by the view: the page reaches only `handed`.
  void handed_fewer(unsigned handed);
  // Whether the key event the view is handed waits; a held event is handed
  // to the view again later, when handing_on() is true.
  bool hold(const GdkEvent& event);
  bool handing_on() const { return held_.handing_on(); }
  // The page that counts from here on starts at none; held keys go to it.
  void restart();

 private:
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  // Holding is given up when the page, idle, says nothing (a release it is
  // never told of), so that no key waits for ever.
  static void on_silence(gpointer self);
  // Hands on the held keys whose releases the page has had, or all of them.
  void hand_on(bool all);

  GObjectPtr<WebKitUserContentManager> content_;
  HeldEvents held_;   // each with what the page has had once it has the releases before
  unsigned had_ = 0;  // releases and key presses the page has had
  unsigned due_ = 0;  // what it has had once it has the last release handed
};

}  // namespace vellora::gtk
