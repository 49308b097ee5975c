#include "desktop/key_order.h"

#include <algorithm>

#include "desktop/world_reporter.h"

namespace vellora::gtk {

namespace {

constexpr const char* kWorld = "vellora-input";
constexpr const char* kHandler = "had";
// Longer than a loaded machine keeps the page from a release it was handed.
constexpr guint kSilenceSeconds = 8;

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

KeyOrder::KeyOrder(WebKitUserContentManager* content) : content_(ref_object(content)) {
  add_world_reporter(content, kReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr, kWorld, kHandler,
                     G_CALLBACK(&KeyOrder::on_message), this);
}

KeyOrder::~KeyOrder() {
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (watch_) g_source_remove(watch_);
  for (auto& held : held_) gdk_event_free(held.event);
}

void KeyOrder::released(unsigned handed) { due_ = std::max(due_, handed); }

void KeyOrder::handed_fewer(unsigned handed) {
  due_ = std::min(due_, handed);
  for (auto& held : held_) held.due = std::min(held.due, handed);
  hand_on(false);
}

bool KeyOrder::hold(const GdkEvent& event) {
  if (handing_on_ || !view_) return false;
  // A key's release waits only behind its held press.
  bool wait = event.type == GDK_KEY_PRESS ? !held_.empty() || had_ < due_ : !held_.empty();
  if (!wait) return false;
  held_.push_back({gdk_event_copy(&event), due_});
  watch();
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
  order->watch();
  order->hand_on(false);
}

void KeyOrder::hand_on(bool all) {
  while (!held_.empty() && (all || held_.front().due <= had_)) {
    GdkEvent* event = held_.front().event;
    held_.pop_front();
    if (view_) {
      handing_on_ = true;
      gtk_widget_event(view_, event);
      handing_on_ = false;
    }
    gdk_event_free(event);
  }
  if (held_.empty() && watch_) {
    g_source_remove(watch_);
    watch_ = 0;
  }
}

void KeyOrder::watch() {
  if (watch_) g_source_remove(watch_);
  watch_ = g_timeout_add_seconds(
      kSilenceSeconds,
      +[](gpointer self) -> gboolean {
        auto* order = static_cast<KeyOrder*>(self);
        order->watch_ = 0;
        // Taken as had, or every later key would wait as long again.
        order->had_ = std::max(order->had_, order->due_);
        order->hand_on(true);
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace vellora::gtk
