// The releases and key presses the window hands the page, each counted once,
// as the page counts them. A key press the page leaves alone (Shift, an
// unused shortcut) comes back: WebKit gives it to the window again for the
// window's own shortcuts, and on its way down it passes the view a second
// time, the same event to its time stamp. The page had it once.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <deque>

namespace vellora::gtk {

class HandedInput {
 public:
  enum class Seen {
    Other,     // not input the page counts: a move, a press, a release of one of several buttons
    Counted,   // handed to the page now
    CameBack,  // one the page had already, given to the window again
  };

  // Looks at an event the view is handed.
  Seen take(const GdkEvent& event);
  // Counted since the page's load.
  unsigned count() const { return count_; }
  // The page that counts from here on starts at none.
  void restart();
  // Uncounts the releases handed at or after `time`: the view drops the
  // pointer's events from the press that opens its own menu until the menu
  // closes, and the page never has them.
  void forget_releases_since(guint32 time);
  // Whether a release of `button` handed at or after `time` is remembered.
  bool released_since(guint button, guint32 time) const;

 private:
  struct Handed {
    GdkEventType type;
    guint32 time;
    std::uintptr_t detail;  // the key, the button or the touch
    friend bool operator==(const Handed&, const Handed&) = default;
  };
  // Enough for every key a starved page may still answer for; a page that
  // took one for itself never gives it back, so the oldest go.
  static constexpr std::size_t kRemembered = 256;

  unsigned count_ = 0;
  std::deque<Handed> handed_;
};

}  // namespace vellora::gtk
