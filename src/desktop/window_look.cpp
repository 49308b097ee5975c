#include "desktop/window_look.h"

#include <string_view>

#include "desktop/gobject_ptr.h"
#include "desktop/world_reporter.h"

namespace vellora::gtk {

namespace {

constexpr const char* kWorld = "vellora-look";
constexpr const char* kHandler = "look";

// Reports the theme whenever the root's data-theme changes, and a tooltip's
// element that the pointer no longer reaches (removed, hidden or covered by
// something else) after a change of the page under a still pointer.
constexpr const char* kReportScript = R"JS((() => {
  const post = (text) => window.webkit.messageHandlers.look.postMessage(text);
  let theme = null;
  new MutationObserver(() => {
    const now = document.documentElement && document.documentElement.getAttribute("data-theme");
    if (now && now !== theme) {
      theme = now;
      post(now === "dark" ? "dark" : "light");
    }
  }).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-theme"] });

  // Only while the pointer rests on a titled element is the page watched,
  // at most once a frame: drawing on the board costs nothing here.
  let hovered = null;
  let at = null;
  let queued = false;
  const titled = (el) => (el && el.closest ? el.closest("[title]") : null);
  const check = () => {
    queued = false;
    if (!hovered || titled(document.elementFromPoint(at.x, at.y)) === hovered) return;
    hovered = null;
    changes.disconnect();
    post("tooltip-gone");
  };
  const changes = new MutationObserver(() => {
    if (!queued) {
      queued = true;
      requestAnimationFrame(check);
    }
  });
  document.addEventListener("pointermove", (e) => {
    at = { x: e.clientX, y: e.clientY };
    const now = titled(e.target);
    if (now === hovered) return;
    if (!hovered) changes.observe(document, { subtree: true, childList: true, attributes: true });
    else if (!now) changes.disconnect();
    hovered = now;
  }, { capture: true, passive: true });
})();)JS";

}  // namespace

WindowLook::WindowLook(WebKitUserContentManager* content) : content_(ref_object(content)) {
  const char* app_pages[] = {"vellora://localhost/*", nullptr};
  add_world_reporter(content, kReportScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, app_pages, kWorld, kHandler,
                     G_CALLBACK(&WindowLook::on_message), this);
}

// The window and view are destroyed before this object (their owner's
// first step); the content manager may outlive both.
WindowLook::~WindowLook() { g_signal_handlers_disconnect_by_data(content_.get(), this); }

void WindowLook::attach(GtkWidget* window, WebKitWebView* view) {
  view_ = GTK_WIDGET(view);
  g_signal_connect(view_, "query-tooltip", G_CALLBACK(&WindowLook::on_query_tooltip), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&WindowLook::on_motion), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(&WindowLook::on_focus_out), this);
  // A modal dialog (a file dialog) takes the window's input whether or not
  // a window manager moves the focus to it.
  g_signal_connect(view_, "grab-notify", G_CALLBACK(&WindowLook::on_grab_notify), this);
}

void WindowLook::on_grab_notify(GtkWidget*, gboolean was_grabbed, gpointer self) {
  if (!was_grabbed) static_cast<WindowLook*>(self)->hide_tooltip();
}

void WindowLook::on_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer self) {
  auto* look = static_cast<WindowLook*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  std::string_view said(text.get());
  if (said == "dark" || said == "light") {
    // Menus, pop-ups and dialogs are drawn by the toolkit, not the page.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", said == "dark", nullptr);
  } else if (said == "tooltip-gone") {
    look->hide_tooltip();
  }
}

void WindowLook::hide_tooltip() {
  if (!view_) return;
  tooltip_hidden_ = true;
  // The toolkit asks again, is told there is nothing, and hides the tooltip.
  gtk_widget_trigger_tooltip_query(view_);
}

gboolean WindowLook::on_query_tooltip(GtkWidget* widget, gint, gint, gboolean, GtkTooltip*, gpointer self) {
  if (!static_cast<WindowLook*>(self)->tooltip_hidden_) return FALSE;
  // The view's own handler would show the stale title again.
  g_signal_stop_emission_by_name(widget, "query-tooltip");
  return FALSE;
}

gboolean WindowLook::on_motion(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WindowLook*>(self)->tooltip_hidden_ = false;
  return FALSE;
}

gboolean WindowLook::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<WindowLook*>(self)->hide_tooltip();
  return FALSE;
}

}  // namespace vellora::gtk
