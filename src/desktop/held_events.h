// Input events the window holds back from the view and hands to it later,
// in the order they came: the queue both input orders keep (keys behind a
// release, a drag behind its press). A queue that waits too long for the
// page is let go whole, so that no event waits for ever.
#pragma once

#include <gtk/gtk.h>

#include <deque>

namespace vellora::gtk {

class HeldEvents {
 public:
  // `on_silence(owner)` is called once the queue has waited `silence_ms`
  // from watch(); it decides what to hand on.
  HeldEvents(guint silence_ms, void (*on_silence)(gpointer owner), gpointer owner);
  ~HeldEvents();
  HeldEvents(const HeldEvents&) = delete;
  HeldEvents& operator=(const HeldEvents&) = delete;

  // The view the held events go to; none once it is destroyed.
  void attach(GtkWidget* view) { view_ = view; }
  bool attached() const { return view_ != nullptr; }
  // True while a held event is being handed to the view.
  bool handing_on() const { return handing_on_; }
  bool empty() const { return held_.empty(); }

  // Keeps a copy of `event`, with `due`: what the page must have had before it goes.
  void push(const GdkEvent& event, unsigned due);
  // No held event waits for more than `at_most`.
  void lower_dues(unsigned at_most);
  // Hands the first held events to the view while `next(event, due)` says
  // so; `next` is asked once for each event, in order, before it goes.
  // Whether any went.
  template <typename Next>
  bool hand_on(Next&& next) {
    bool moved = false;
    while (!held_.empty() && next(*held_.front().event, held_.front().due)) {
      hand_front();
      moved = true;
    }
    if (held_.empty()) stop_watch();
    return moved;
  }

  // (Re)starts the wait for the page.
  void watch();
  void stop_watch();

 private:
  void hand_front();

  struct Held {
    GdkEvent* event;  // owned
    unsigned due;
  };

  guint silence_ms_;
  void (*on_silence_)(gpointer);
  gpointer owner_;
  GtkWidget* view_ = nullptr;
  std::deque<Held> held_;
  bool handing_on_ = false;
  guint watch_ = 0;
};

}  // namespace vellora::gtk
