#include "desktop/press_order.h"

#include <algorithm>
#include <memory>

#include "desktop/world_reporter.h"

namespace vellora::gtk {

namespace {

constexpr const char* kWorld = "vellora-press";
constexpr const char* kHandler = "pressed";
// The page tells of a press as it has it, so an idle page that answered a
// few questions in a row, each sent once the one before was answered, has
// had every event the view had sent it: the view sends the next only once
// the page has taken the one before, and the answers come behind them. The
// questions start at once, so a press the window could not foresee the page
// missing (one in an embedded frame with no page of its own) holds nothing
// for longer than those few answers take.
constexpr LetGo kLetGo{.wait_ms = 0, .answers = 4, .between_ms = 0};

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

bool is_press(const GdkEvent& event) {
  return event.type == GDK_BUTTON_PRESS || event.type == GDK_2BUTTON_PRESS || event.type == GDK_3BUTTON_PRESS;
}

// GTK gives a double or triple click as a plain press followed at once by
// one of the double or triple kind; the view passes only the last on, so
// that the page has one press of it.
bool is_passed_by_view(const GdkEvent& event, const GdkEvent* after) {
  return !after || (after->type != GDK_2BUTTON_PRESS && after->type != GDK_3BUTTON_PRESS);
}

// A press the page tells of: the main button's, of a mouse or a pen's tip,
// with no other button held, that the view passes on.
bool is_counted_press(const GdkEvent& event) {
  return is_press(event) && event.button.button == GDK_BUTTON_PRIMARY && !(event.button.state & kButtons);
}

struct EventFree {
  void operator()(GdkEvent* event) const {
    if (event) gdk_event_free(event);
  }
};
// The event the toolkit gives next, if it has one waiting.
std::unique_ptr<GdkEvent, EventFree> waiting_event() { return std::unique_ptr<GdkEvent, EventFree>(gdk_event_peek()); }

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
    : content_(ref_object(content)), held_(kLetGo, &PressOrder::on_silence, this) {
  add_world_reporter(content, kReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr, kWorld, kHandler,
                     G_CALLBACK(&PressOrder::on_message), this);
}

PressOrder::~PressOrder() { g_signal_handlers_disconnect_by_data(content_.get(), this); }

bool PressOrder::hold(const GdkEvent& event) {
  if (held_.handing_on() || !held_.attached() || !is_pointer(event)) return false;
  if (held_.empty() && had_ >= handed_) {
    if (is_counted_press(event) && is_passed_by_view(event, waiting_event().get())) handed_ += 1;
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

void PressOrder::on_silence(gpointer self) {
  auto* order = static_cast<PressOrder*>(self);
  // Taken as had; a later press among the held events is waited for as
  // ever: handed on with its drag at once, the view would fold the drag.
  order->had_ = order->handed_;
  order->hand_on(false);
}

void PressOrder::hand_on(bool all) {
  using Step = HeldEvents::Step;
  bool moved = held_.hand_on([&](const GdkEvent& event, unsigned, const GdkEvent* after) {
    if (!all && had_ < handed_) return Step::Wait;
    if (!is_press(event)) return Step::Hand;
    // The view looks for the kind that follows among the toolkit's waiting
    // events, where a held one is not: it would pass both on.
    if (after && !is_passed_by_view(event, after)) return Step::Drop;
    if (is_counted_press(event) && is_passed_by_view(event, after ? after : waiting_event().get())) handed_ += 1;
    return Step::Hand;
  });
  if (all) had_ = handed_;
  if (moved && !held_.empty()) held_.watch();  // the wait for the next press starts now
}

}  // namespace vellora::gtk
