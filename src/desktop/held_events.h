// Input events the window holds back from the view and hands to it later,
// in the order they came: the queue both input orders keep (keys behind a
// release, a drag behind its press).
//
// A queue that waits is let go whole only once the page is shown to be
// idle without having had what the queue waits for: the window asks the
// page's process for nothing a few times in a row, and each answer comes
// only once the page's thread is free and has taken every event the view
// sent it before the question. A page kept busy however long (a loaded
// machine, a long script) keeps its queue; a page that answered and still
// did not tell (a press it never saw) lets it go at once; a page whose
// process ended answers with an error and lets it go too.
#pragma once

#include <gtk/gtk.h>

#include <deque>

#include "desktop/gobject_ptr.h"

namespace vellora::gtk {

// When a waiting queue asks the page whether it is idle: after `wait_ms`
// without a word from the page, `answers` times in a row, `between_ms`
// apart (time for what the page put off to a timer of its own).
struct LetGo {
  guint wait_ms;
  unsigned answers;
  guint between_ms;
};

class HeldEvents {
 public:
  // `on_silence(owner)` is called once the page has answered as `let_go`
  // says without a word from watch(); it decides what to hand on.
  HeldEvents(LetGo let_go, void (*on_silence)(gpointer owner), gpointer owner);
  ~HeldEvents();
  HeldEvents(const HeldEvents&) = delete;
  HeldEvents& operator=(const HeldEvents&) = delete;

  // The web view the held events go to; none once it is destroyed.
  void attach(GtkWidget* view) { view_ = view; }
  bool attached() const { return view_ != nullptr; }
  // True while a held event is being handed to the view.
  bool handing_on() const { return handing_on_; }
  bool empty() const { return held_.empty(); }

  // Keeps a copy of `event`, with `due`: what the page must have had before it goes.
  void push(const GdkEvent& event, unsigned due);
  // No held event waits for more than `at_most`.
  void lower_dues(unsigned at_most);

  enum class Step { Hand, Drop, Wait };
  // Hands the first held events to the view (or drops them, as the view
  // itself would have) while `next(event, due, after)` says so; `after` is
  // the held event behind it, if any. `next` is asked once for each event,
  // in order, before it goes. Whether any went.
  template <typename Next>
  bool hand_on(Next&& next) {
    bool moved = false;
    while (!held_.empty()) {
      const GdkEvent* after = held_.size() > 1 ? held_[1].event : nullptr;
      Step step = next(*held_.front().event, held_.front().due, after);
      if (step == Step::Wait) break;
      take_front(step == Step::Hand);
      moved = true;
    }
    if (held_.empty()) stop_watch();
    return moved;
  }

  // (Re)starts the wait for the page.
  void watch();
  void stop_watch();

 private:
  void take_front(bool hand);
  static gboolean on_timer(gpointer self);
  void ask_page();
  static void on_answer(GObject* view, GAsyncResult* result, gpointer self);

  struct Held {
    GdkEvent* event;  // owned
    unsigned due;
  };

  LetGo let_go_;
  void (*on_silence_)(gpointer);
  gpointer owner_;
  GtkWidget* view_ = nullptr;
  std::deque<Held> held_;
  bool handing_on_ = false;
  guint timer_ = 0;
  unsigned answered_ = 0;              // answers in a row since the wait began
  GObjectPtr<GCancellable> question_;  // the question the page has not answered yet
};

}  // namespace vellora::gtk
