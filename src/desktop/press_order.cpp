#include "desktop/press_order.h"

#include <algorithm>

#include "desktop/world_reporter.h"

namespace vellora::gtk {

namespace {

constexpr const char* kWorld = "vellora-press";
constexpr const char* kHandler = "pressed";
// Longer than a loaded machine keeps the page from a press, short enough
// that a press the page never tells of (its process ended with it on the
// way) does not hold its drag for long.
constexpr guint kSilenceMs = 2000;

// Capturing on the window, the script hears each press before any of the
// page's handlers can stop it, and tells of it at once: the view is done
// passing it on. A press of the main button while another is held comes to
// the page as a move; a finger's touch comes on a road of its own; events a
// script made are not input the window handed.
constexpr const char* kReportScript = R"JS((() => {
  const pressed = (e) => e.isTrusted && e.button === 0 && e.pointerType !== "touch" && window.webkit.messageHandlers.pressed.postMessage(1);
  window.addEventListener("pointerdown", pressed, true);
})();)JS";

constexpr guint kButtons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;

// A press the page tells of: the main button's, of a mouse or a pen's tip,
// with no other button held.
bool is_counted_press(const GdkEvent& event) {
  return event.type == GDK_BUTTON_PRESS && event.button.button == GDK_BUTTON_PRIMARY &&
         !(event.button.state & kButtons);
}

// The pointer's events that keep their order behind a press. A finger's
// (and the pointer GTK makes of one) and a pen's eraser are left alone:
// the page is not told of their presses.
bool is_pointer(const GdkEvent& event) {
  GdkDevice* device = gdk_event_get_source_device(&event);
  GdkInputSource source = device ? gdk_device_get_source(device) : GDK_SOURCE_MOUSE;
  // GTK 3 reads the event without changing it, though it asks for no const.
  bool emulated = gdk_event_get_pointer_emulated(const_cast<GdkEvent*>(&event));
  if (source == GDK_SOURCE_TOUCHSCREEN || source == GDK_SOURCE_ERASER || emulated) return false;
  switch (event.type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE: return true;
    default: return false;
  }
}

}  // namespace

PressOrder::PressOrder(WebKitUserContentManager* content)
    : content_(ref_object(content)), held_(kSilenceMs, &PressOrder::on_silence, this) {
  add_world_reporter(content, kReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr, kWorld, kHandler,
                     G_CALLBACK(&PressOrder::on_message), this);
}

PressOrder::~PressOrder() { g_signal_handlers_disconnect_by_data(content_.get(), this); }

bool PressOrder::hold(const GdkEvent& event) {
  if (held_.handing_on() || !held_.attached() || !is_pointer(event)) return false;
  if (held_.empty() && had_ >= handed_) {
    if (is_counted_press(event)) handed_ += 1;
    return false;
  }
  bool first = held_.empty();
  held_.push(event, 0);
  if (first) held_.watch();
  return true;
}

void PressOrder::restart() {
  handed_ = 0;
  had_ = 0;
  hand_on(true);
}

void PressOrder::on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
  auto* order = static_cast<PressOrder*>(self);
  order->had_ = std::min(order->had_ + 1, order->handed_);
  order->hand_on(false);
}

void PressOrder::on_silence(gpointer self) { static_cast<PressOrder*>(self)->hand_on(true); }

void PressOrder::hand_on(bool all) {
  bool moved = held_.hand_on([&](const GdkEvent& event, unsigned) {
    if (!all && had_ < handed_) return false;
    if (is_counted_press(event)) handed_ += 1;
    return true;
  });
  if (all) had_ = handed_;
  if (moved && !held_.empty()) held_.watch();  // the wait for the next press starts now
}

}  // namespace vellora::gtk
