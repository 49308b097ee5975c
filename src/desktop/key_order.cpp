#include "desktop/key_order.h"

#include <algorithm>

#include "desktop/world_reporter.h"

namespace vellora::gtk {

namespace {

constexpr const char* kWorld = "vellora-input";
constexpr const char* kHandler = "had";
// The page tells of a release from a timer of its own, so its answers are
// spaced for that timer to have run. The questions start at once: a
// release the page never tells of (one in an embedded frame with no page of
// its own) holds the keys behind it no longer than those answers take.
constexpr LetGo kLetGo{.wait_ms = 0, .answers = 3, .between_ms = 50};

// Capturing on the window, the script hears each release and key press
// before any of the page's handlers can stop it; the message goes once they
// and what they started at once (a text box opened and focused) are done.
// Events a script made are not input the window handed.
constexpr const char* kReportScript = R"JS((() => {
  const had = (e) => e.isTrusted && setTimeout(() => window.webkit.messageHandlers.had.postMessage(1));
  window.addEventListener("pointerup", had, true);
  window.addEventListener("keydown", had, true);
})();)JS";

}  // namespace

KeyOrder::KeyOrder(WebKitUserContentManager* content)
    : content_(ref_object(content)), held_(kLetGo, &KeyOrder::on_silence, this) {
  add_world_reporter(content, kReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr, kWorld, kHandler,
                     G_CALLBACK(&KeyOrder::on_message), this);
}

KeyOrder::~KeyOrder() { g_signal_handlers_disconnect_by_data(content_.get(), this); }

void KeyOrder::released(unsigned handed) { due_ = std::max(due_, handed); }

void KeyOrder::handed_fewer(unsigned handed) {
  due_ = std::min(due_, handed);
  held_.lower_dues(handed);
  hand_on(false);
}

bool KeyOrder::hold(const GdkEvent& event) {
  if (held_.handing_on() || !held_.attached()) return false;
  // A key's release waits only behind its held press.
  bool wait = event.type == GDK_KEY_PRESS ? !held_.empty() || had_ < due_ : !held_.empty();
  if (!wait) return false;
  held_.push(event, due_);
  held_.watch();
  return true;
}

void KeyOrder::restart() {
  had_ = 0;
  due_ = 0;
  hand_on(true);
}

void KeyOrder::on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
  auto* order = static_cast<KeyOrder*>(self);
  order->had_ += 1;
  if (order->held_.empty()) return;
  order->held_.watch();
  order->hand_on(false);
}

void KeyOrder::on_silence(gpointer self) {
  auto* order = static_cast<KeyOrder*>(self);
  // Taken as had, or every later key would wait as long again.
  order->had_ = std::max(order->had_, order->due_);
  order->hand_on(true);
}

void KeyOrder::hand_on(bool all) {
  held_.hand_on([&](const GdkEvent&, unsigned due, const GdkEvent*) {
    return all || due <= had_ ? HeldEvents::Step::Hand : HeldEvents::Step::Wait;
  });
}

}  // namespace vellora::gtk
