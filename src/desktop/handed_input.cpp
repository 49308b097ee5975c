#include "desktop/handed_input.h"

#include <algorithm>
#include <optional>

namespace vellora::gtk {

namespace {

// What the page counts: a pointer's release when its last button goes up
// (one of several going up is a move) or a touch ends, and a key press.
std::optional<std::uintptr_t> counted_detail(const GdkEvent& event) {
  constexpr guint kButtons =
      GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  switch (event.type) {
    case GDK_BUTTON_RELEASE: {
      guint button = event.button.button;
      guint released = button >= 1 && button <= 5 ? GDK_BUTTON1_MASK << (button - 1) : 0;
      if ((event.button.state & kButtons & ~released) != 0) return std::nullopt;
      return button;
    }
    case GDK_TOUCH_END: return reinterpret_cast<std::uintptr_t>(event.touch.sequence);
    case GDK_KEY_PRESS: return event.key.hardware_keycode;
    default: return std::nullopt;
  }
}

guint32 time_of(const GdkEvent& event) {
  switch (event.type) {
    case GDK_BUTTON_RELEASE: return event.button.time;
    case GDK_TOUCH_END: return event.touch.time;
    default: return event.key.time;
  }
}

}  // namespace

HandedInput::Seen HandedInput::take(const GdkEvent& event) {
  auto detail = counted_detail(event);
  if (!detail) return Seen::Other;
  Handed handed{event.type, time_of(event), *detail};
  if (auto again = std::find(handed_.begin(), handed_.end(), handed); again != handed_.end()) {
    handed_.erase(again);
    return Seen::CameBack;
  }
  handed_.push_back(handed);
  if (handed_.size() > kRemembered) handed_.pop_front();
  count_ += 1;
  return Seen::Counted;
}

void HandedInput::restart() {
  // What the former page was handed is still remembered: a key of it that
  // comes back is not the new page's.
  count_ = 0;
}

void HandedInput::forget_releases_since(guint32 time) {
  auto dropped = [time](const Handed& h) { return h.type == GDK_BUTTON_RELEASE && h.time >= time; };
  auto gone = std::count_if(handed_.begin(), handed_.end(), dropped);
  std::erase_if(handed_, dropped);
  count_ -= std::min(count_, static_cast<unsigned>(gone));
}

bool HandedInput::released_since(guint button, guint32 time) const {
  return std::any_of(handed_.begin(), handed_.end(), [&](const Handed& h) {
    return h.type == GDK_BUTTON_RELEASE && h.detail == button && h.time >= time;
  });
}

}  // namespace vellora::gtk
