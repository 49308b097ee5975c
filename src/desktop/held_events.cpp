#include "desktop/held_events.h"

#include <algorithm>

namespace vellora::gtk {

HeldEvents::HeldEvents(guint silence_ms, void (*on_silence)(gpointer owner), gpointer owner)
    : silence_ms_(silence_ms), on_silence_(on_silence), owner_(owner) {}

HeldEvents::~HeldEvents() {
  stop_watch();
  for (auto& held : held_) gdk_event_free(held.event);
}

void HeldEvents::push(const GdkEvent& event, unsigned due) { held_.push_back({gdk_event_copy(&event), due}); }

void HeldEvents::lower_dues(unsigned at_most) {
  for (auto& held : held_) held.due = std::min(held.due, at_most);
}

void HeldEvents::hand_front() {
  GdkEvent* event = held_.front().event;
  held_.pop_front();
  if (view_) {
    handing_on_ = true;
    gtk_widget_event(view_, event);
    handing_on_ = false;
  }
  gdk_event_free(event);
}

void HeldEvents::watch() {
  stop_watch();
  watch_ = g_timeout_add(
      silence_ms_,
      +[](gpointer self) -> gboolean {
        auto* events = static_cast<HeldEvents*>(self);
        events->watch_ = 0;
        events->on_silence_(events->owner_);
        return G_SOURCE_REMOVE;
      },
      this);
}

void HeldEvents::stop_watch() {
  if (watch_) g_source_remove(watch_);
  watch_ = 0;
}

}  // namespace vellora::gtk
