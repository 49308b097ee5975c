#include "desktop/held_events.h"

#include <webkit2/webkit2.h>

#include <algorithm>

namespace vellora::gtk {

namespace {

// The question runs in a script world of its own, out of the page's reach.
constexpr const char* kQuestionWorld = "vellora-idle";

}  // namespace

HeldEvents::HeldEvents(LetGo let_go, void (*on_silence)(gpointer owner), gpointer owner)
    : let_go_(let_go), on_silence_(on_silence), owner_(owner) {}

HeldEvents::~HeldEvents() {
  stop_watch();
  for (auto& held : held_) gdk_event_free(held.event);
}

void HeldEvents::push(const GdkEvent& event, unsigned due) { held_.push_back({gdk_event_copy(&event), due}); }

void HeldEvents::lower_dues(unsigned at_most) {
  for (auto& held : held_) held.due = std::min(held.due, at_most);
}

void HeldEvents::take_front(bool hand) {
  GdkEvent* event = held_.front().event;
  held_.pop_front();
  if (view_ && hand) {
    handing_on_ = true;
    gtk_widget_event(view_, event);
    handing_on_ = false;
  }
  gdk_event_free(event);
}

void HeldEvents::watch() {
  stop_watch();
  timer_ = g_timeout_add(let_go_.wait_ms, &HeldEvents::on_timer, this);
}

void HeldEvents::stop_watch() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  answered_ = 0;
  if (question_) g_cancellable_cancel(question_.get());
  question_.reset();
}

gboolean HeldEvents::on_timer(gpointer self) {
  auto* events = static_cast<HeldEvents*>(self);
  events->timer_ = 0;
  events->ask_page();
  return G_SOURCE_REMOVE;
}

void HeldEvents::ask_page() {
  if (!view_) {
    on_silence_(owner_);
    return;
  }
  question_.reset(g_cancellable_new());
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view_), "0", -1, kQuestionWorld, nullptr, question_.get(),
                                      &HeldEvents::on_answer, this);
}

void HeldEvents::on_answer(GObject* view, GAsyncResult* result, gpointer self) {
  GError* raw = nullptr;
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw));
  GErrorPtr error(raw);
  // A question given up belongs to a wait that is over, maybe to a queue
  // that is gone.
  if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* events = static_cast<HeldEvents*>(self);
  events->question_.reset();
  // No answer (the page's process ended, or no page is loaded): nothing
  // will tell of what the queue waits for.
  if (error || ++events->answered_ >= events->let_go_.answers) {
    events->stop_watch();
    events->on_silence_(events->owner_);
    return;
  }
  events->timer_ = g_timeout_add(events->let_go_.between_ms, &HeldEvents::on_timer, events);
}

}  // namespace vellora::gtk
