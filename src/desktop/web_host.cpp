#include "desktop/web_host.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/reply_stream.h"
#include "ipc/body_parts.h"
#include "ipc/http_transport.h"
#include "lib/frontend_files.h"

namespace vellora::gtk {

namespace {

constexpr const char* kAppScheme = "vellora";
constexpr const char* kIpcScheme = "ipc";
constexpr std::string_view kAppRoot = "vellora://localhost/";
constexpr const char* kStartUri = "vellora://localhost/index.html";
// Set in the page loaded again after its process ended. The page finds the
// notebook it had open in its own address, which the reload keeps.
constexpr const char* kRestartedScript = "window.__VELLORA_VIEW_RESTARTED__ = true;";

// The view passes the pointer's and the keyboard's events on to the page
// one at a time, each once the page has taken the one before, while a
// script goes at once: the close request would overtake the release of a pen
// lifted just before it (or a whole stroke, or a Ctrl+V, on a busy machine).
// The page counts the releases and key presses it has had from its start,
// the window the ones it has handed the view since the page's load (once
// each, see HandedInput); the close request names that number, and the page
// saves once it has had them.
constexpr const char* kInputCountScript = R"JS((() => {
  window.__VELLORA_INPUT_EVENTS__ = 0;
  const count = () => { window.__VELLORA_INPUT_EVENTS__ += 1; };
  window.addEventListener("pointerup", count, true);
  window.addEventListener("keydown", count, true);
})();)JS";

// The window's close request, as the page sees it: the flush event, then a
// cancellable close request naming the input handed to the view. The value
// is true when no handler held the close back.
std::string close_script(unsigned input_events) {
  return R"JS((() => {
  window.dispatchEvent(new CustomEvent("app://flush-request", { detail: null }));
  const detail = { inputEvents: )JS" +
         std::to_string(input_events) + R"JS( };
  return window.dispatchEvent(new CustomEvent("vellora:close-request", { cancelable: true, detail }));
})())JS";
}

// A screen whose work area cannot hold the window's usual size (a netbook's
// 1024×600) gets the window maximised, so that no bar starts below the
// screen's edge or behind a panel.
void start_within_work_area(GtkWindow* window, const WindowConfig& cfg) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return;
  if (area.width >= cfg.width && area.height >= cfg.height) return;
  gtk_window_set_default_size(window, std::min(cfg.width, area.width), std::min(cfg.height, area.height));
  gtk_window_maximize(window);
}

bool is_app_uri(std::string_view uri) { return uri.starts_with(kAppRoot) || uri == "vellora://localhost"; }

struct SoupHeadersFree {
  void operator()(SoupMessageHeaders* h) const {
    if (h) soup_message_headers_unref(h);
  }
};
using SoupHeadersPtr = std::unique_ptr<SoupMessageHeaders, SoupHeadersFree>;

using ExtraHeaders = std::vector<std::pair<std::string, std::string>>;

// Answers with the bytes `stream` gives; `size` -1 when they are not all
// known yet (the page then reads them as they come).
void finish_with_stream(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                        GInputStream* stream, gint64 size, const ExtraHeaders& extra) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, size));
  SoupHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  // WebKit ignores the separate content type once headers are set.
  soup_message_headers_replace(headers.get(), "Content-Type", std::string(content_type).c_str());
  for (const auto& [name, value] : extra) soup_message_headers_replace(headers.get(), name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            const ExtraHeaders& extra) {
  auto size = static_cast<gint64>(body.size());
  auto holder = std::make_unique<std::string>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
      holder.get());
  holder.release();
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  finish_with_stream(request, status, content_type, stream.get(), size, extra);
}

ExtraHeaders ipc_headers(std::string_view error_kind, const ExtraHeaders& reply_headers = {}) {
  ExtraHeaders h = {
      {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
      {"Access-Control-Expose-Headers", std::string(kIpcExposedHeaders)},
      {"Cache-Control", "no-store"},
  };
  if (!error_kind.empty()) h.emplace_back(std::string(kIpcErrorHeader), std::string(error_kind));
  h.insert(h.end(), reply_headers.begin(), reply_headers.end());
  return h;
}

std::optional<std::string_view> header(SoupMessageHeaders* headers, const char* name) {
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? std::optional<std::string_view>(value) : std::nullopt;
}

// Runs `job` on the main thread, where WebKit is touched; dropped unrun if
// the main loop ends first.
template <typename Job>
void on_main_thread(Job job) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<Job*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Job(std::move(job)), +[](gpointer data) { delete static_cast<Job*>(data); });
}

// A request body being read before the command is dispatched.
struct PendingBody {
  WebHost* host;
  GObjectPtr<WebKitURISchemeRequest> request;
  GObjectPtr<GOutputStream> sink;
};

}  // namespace

WebHost::WebHost(const AppContext& context, WebHostOptions options) : context_(context), options_(std::move(options)) {
  GObjectPtr<WebKitWebsiteDataManager> data_manager(
      webkit_website_data_manager_new("base-data-directory", options_.website_data_dir.c_str(), "base-cache-directory",
                                      options_.website_cache_dir.c_str(), nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  auto* security = webkit_web_context_get_security_manager(web_context_.get());
  for (const char* scheme : {kAppScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(web_context_.get(), kAppScheme, &WebHost::on_app_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_.get(), kIpcScheme, &WebHost::on_ipc_request, this, nullptr);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const char* app_pages[] = {"vellora://localhost/*", nullptr};
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  };
  nlohmann::json bridge = {{"url", "ipc://localhost/"}, {"key", options_.ipc_key}};
  add_script("window.__VELLORA_IPC__ = " + bridge.dump() + ";");
  add_script(kInputCountScript);
  if (!options_.hooks.page_script.empty()) add_script(options_.hooks.page_script);
  look_ = std::make_unique<WindowLook>(content.get());
  key_order_ = std::make_unique<KeyOrder>(content.get());
  press_order_ = std::make_unique<PressOrder>(content.get());

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), !options_.hooks.page_script.empty());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // Without accelerated compositing start-up is about 0.3 s faster and the
  // processes about 100 MB smaller; WebGL (3-D frames) still works.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                       content.get(), "settings", settings.get(), nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebHost::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebHost::on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebHost::on_create), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&WebHost::on_permission), this);
  g_signal_connect(view_, "close", G_CALLBACK(&WebHost::on_page_close), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&WebHost::on_context_menu), this);
  g_signal_connect(view_, "context-menu-dismissed", G_CALLBACK(&WebHost::on_context_menu_dismissed), this);
  g_signal_connect(view_, "show-option-menu", G_CALLBACK(&WebHost::on_show_option_menu), this);
  g_signal_connect(view_, "realize", G_CALLBACK(&WebHost::on_view_realized), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebHost::on_web_process_terminated), this);
  // Runs before the view's own handler, which passes the drag on to the page.
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&WebHost::on_drag_data), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&WebHost::on_input_event), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&WebHost::on_input_event), this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(&WebHost::on_input_event), this);
  g_signal_connect(view_, "touch-event", G_CALLBACK(&WebHost::on_input_event), this);
  g_signal_connect(view_, "key-press-event", G_CALLBACK(&WebHost::on_input_event), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(&WebHost::on_input_event), this);
  key_order_->attach(GTK_WIDGET(view_));
  press_order_->attach(GTK_WIDGET(view_));

  const WindowConfig& cfg = context_.window;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), cfg.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window_), cfg.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), cfg.width, cfg.height);
  start_within_work_area(GTK_WINDOW(window_), cfg);
  gtk_widget_set_size_request(GTK_WIDGET(view_), cfg.min_width, cfg.min_height);
  stack_ = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(stack_), panel_.widget(), "starting");
  gtk_stack_add_named(GTK_STACK(stack_), GTK_WIDGET(view_), "page");
  gtk_container_add(GTK_CONTAINER(window_), stack_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebHost::on_delete_event), this);
  look_->attach(window_, view_);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* host = static_cast<WebHost*>(self);
                     host->window_ = nullptr;
                     host->view_ = nullptr;
                     host->key_order_->attach(nullptr);
                     host->press_order_->attach(nullptr);
                   }),
                   this);
  trace("view-created");
}

WebHost::~WebHost() {
  if (restarted_script_) webkit_user_script_unref(restarted_script_);
  if (abandoned_sweep_) g_source_remove(abandoned_sweep_);
  if (window_) gtk_widget_destroy(window_);
}

void WebHost::show_starting() {
  gtk_widget_show_all(window_);
  gtk_stack_set_visible_child_name(GTK_STACK(stack_), "starting");
  trace("window-shown");
}

void WebHost::say_starting(const StartupNotice& notice) {
  panel_.say(notice);
  trace("startup-notice " + notice.reason + " " + notice.remedy);
}

void WebHost::load() {
  trace("load");
  gtk_widget_show_all(window_);
  gtk_stack_set_visible_child_name(GTK_STACK(stack_), "page");
  // The window was shown with nothing to focus: keys go to the page from now.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, kStartUri);
}

void WebHost::present() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}

void WebHost::ask_for_installed_news() {
  if (!view_) return;
  webkit_web_view_evaluate_javascript(view_, "window.dispatchEvent(new Event(\"vellora:installed-check\"))", -1,
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void WebHost::trace(const std::string& line) const {
  if (options_.hooks.trace) options_.hooks.trace(line);
}

void WebHost::on_app_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  auto served = serve_frontend_file(*host->context_.files, webkit_uri_scheme_request_get_path(request));
  if (!served) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such front-end file"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  host->trace(std::string("served ") + webkit_uri_scheme_request_get_path(request));
  std::vector<std::pair<std::string, std::string>> extra;
  if (served->is_html) extra.emplace_back("Content-Security-Policy", host->context_.content_security_policy);
  finish(request, 200, served->content_type, std::move(served->bytes), extra);
}

void WebHost::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto origin = header(headers, "Origin");
  auto key = header(headers, std::string(kIpcKeyHeader).c_str());
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string command = ipc_command_from_path(webkit_uri_scheme_request_get_path(request));
  bool allowed = host->core_ && method && std::string_view(method) == "POST" &&
                 ipc_sender_allowed(origin, kAppOrigin, key, host->options_.ipc_key);
  if (!allowed) {
    host->trace("refused " + command + " origin=" + std::string(origin.value_or("-")) +
                " key=" + (key ? "given" : "none"));
    finish(request, kForbiddenStatus, "text/plain; charset=utf-8", std::string(kForbiddenText), ipc_headers("text"));
    return;
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) {
    host->take_body(ref_object(request), {});
    return;
  }
  // Large bodies (pictures, exports) are read without blocking the window.
  GObjectPtr<GInputStream> source(body);
  auto pending = std::make_unique<PendingBody>(
      PendingBody{host, ref_object(request), GObjectPtr<GOutputStream>(g_memory_output_stream_new_resizable())});
  GOutputStream* sink = pending->sink.get();
  g_output_stream_splice_async(
      sink, source.get(),
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* stream, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingBody> job(static_cast<PendingBody*>(data));
        GError* raw = nullptr;
        if (g_output_stream_splice_finish(G_OUTPUT_STREAM(stream), result, &raw) < 0) {
          GErrorPtr error(raw);
          webkit_uri_scheme_request_finish_error(job->request.get(), error.get());
          return;
        }
        auto* memory = G_MEMORY_OUTPUT_STREAM(job->sink.get());
        std::string bytes(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                          g_memory_output_stream_get_data_size(memory));
        job->host->take_body(std::move(job->request), std::move(bytes));
      },
      pending.release());
}

void WebHost::take_body(GObjectPtr<WebKitURISchemeRequest> request, std::string body) {
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request.get());
  auto upload = header(soup, std::string(kIpcUploadHeader).c_str());
  if (!upload) {
    dispatch_ipc(std::move(request), std::move(body));
    return;
  }
  auto part = header(soup, std::string(kIpcPartHeader).c_str()).value_or("");
  std::string command = ipc_command_from_path(webkit_uri_scheme_request_get_path(request.get()));
  auto added = body_parts_.add(std::string(*upload), part, std::move(body),
                               ipc_body_limit(command, core_ ? core_->state().config : Config{}));
  switch (added.step) {
    case BodyParts::Step::Whole: dispatch_ipc(std::move(request), std::move(added.body)); return;
    case BodyParts::Step::More:
      watch_abandoned_parts();
      finish(request.get(), 204, "text/plain; charset=utf-8", {}, ipc_headers(""));
      return;
    case BodyParts::Step::Refused:
      trace("refused part " + std::string(part));
      finish(request.get(), 400, "text/plain; charset=utf-8", std::string(kBadPartText), ipc_headers("text"));
      return;
    case BodyParts::Step::TooLarge:
      trace("refused part " + std::string(part) + " past the caps");
      finish(request.get(), 413, "text/plain; charset=utf-8", std::string(kPartsTooLargeText), ipc_headers("text"));
      return;
  }
}

void WebHost::watch_abandoned_parts() {
  if (abandoned_sweep_) return;
  // Looked at as often as a body may wait for its next part, so one the page
  // gave up goes within twice that, even when no other part comes.
  abandoned_sweep_ = g_timeout_add(
      static_cast<guint>(BodyPartsLimits{}.abandoned_after.count()),
      +[](gpointer self) -> gboolean {
        auto* host = static_cast<WebHost*>(self);
        if (host->body_parts_.drop_abandoned()) return G_SOURCE_CONTINUE;
        host->abandoned_sweep_ = 0;
        return G_SOURCE_REMOVE;
      },
      this);
}

void WebHost::dispatch_ipc(GObjectPtr<WebKitURISchemeRequest> request, std::string body) {
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request.get());
  std::vector<std::pair<std::string, std::string>> headers;
  if (soup) {
    soup_message_headers_foreach(
        soup,
        +[](const char* name, const char* value, gpointer out) {
          // The parts' own headers are the host's; the command sees the body as if it came whole.
          if (g_ascii_strcasecmp(name, kIpcUploadHeader.data()) == 0 ||
              g_ascii_strcasecmp(name, kIpcPartHeader.data()) == 0)
            return;
          static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(name, value);
        },
        &headers);
  }
  std::string command = ipc_command_from_path(webkit_uri_scheme_request_get_path(request.get()));
  trace("command " + command);
  // One reference, taken and dropped on the main thread: WebKit's objects never go on the core's.
  WebKitURISchemeRequest* raw = request.release();
  IpcRequest call = ipc_request_from_http(command, std::move(body), headers);
  bool quiet = ipc_call_quiet(call);
  core_->invoke(std::move(call), [this, raw, command, quiet](IpcReply reply) {
    // A reply in parts goes to the page as a stream: its first part at once,
    // its later part (a lesson's later pages, packed) once it is made, here
    // on the core's thread, never the window's. Any other goes whole.
    auto rest = reply.in_parts() ? std::move(reply.rest) : nullptr;
    auto shape = http_reply_shape(reply.kind, quiet);
    GObjectPtr<GInputStream> stream = rest ? reply_stream_new(std::move(reply.body)) : nullptr;
    on_main_thread([this, raw, command, shape, reply = std::move(reply), stream = ref_object(stream.get())]() mutable {
      GObjectPtr<WebKitURISchemeRequest> request(raw);
      trace("reply " + command + " " + std::to_string(shape.status) + (stream ? " first part" : ""));
      auto headers = ipc_headers(shape.error_kind, reply.headers);
      if (stream) finish_with_stream(request.get(), shape.status, shape.content_type, stream.get(), -1, headers);
      else finish(request.get(), shape.status, shape.content_type, http_reply_body(std::move(reply)), headers);
    });
    if (!rest) return;
    // A rest that cannot be made cuts the reply short: the page's reader
    // refuses it (and nothing is saved without those pages) rather than
    // taking the first part as the whole.
    if (options_.hooks.before_rest) options_.hooks.before_rest();
    std::string more = rest();
    on_main_thread([this, command, more = std::move(more), stream = std::move(stream)]() mutable {
      bool made = !more.empty();
      trace("reply " + command + (made ? " rest" : " cut short"));
      reply_stream_add(stream.get(), std::move(more));
      reply_stream_end(stream.get(), made ? ReplyEnd::Whole : ReplyEnd::Cut);
    });
  });
}

gboolean WebHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool https = uri.starts_with("https://");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (https) {
      host->trace("open-in-browser " + uri);
      g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Frames may show https pages (the policy's frame-src); the top frame is
  // held on the app by on_load_changed, since WebKit does not say here
  // which frame navigates.
  bool inner = uri.starts_with("about:") || uri.starts_with("data:") || uri.starts_with("blob:");
  if (is_app_uri(uri) || https || inner) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  return TRUE;
}

void WebHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  static constexpr const char* kEventNames[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
  auto* host = static_cast<WebHost*>(self);
  if (event >= WEBKIT_LOAD_STARTED && event <= WEBKIT_LOAD_FINISHED) host->trace(kEventNames[event]);
  // The page that counts from here on starts at none.
  if (event == WEBKIT_LOAD_COMMITTED) {
    host->handed_.restart();
    host->key_order_->restart();
    host->press_order_->restart();
  }
  // Only the page loaded again after its process ended is told so.
  if (event == WEBKIT_LOAD_FINISHED && host->restarted_script_)
    webkit_user_content_manager_remove_script(webkit_web_view_get_user_content_manager(view), host->restarted_script_);
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return;
  // A page that goes away leaves its unfinished bodies behind.
  static_cast<WebHost*>(self)->body_parts_.clear();
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && !is_app_uri(uri)) {
    static_cast<WebHost*>(self)->trace(std::string("blocked-top-navigation ") + uri);
    webkit_web_view_stop_loading(view);
  }
}

GtkWidget* WebHost::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean WebHost::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void WebHost::on_view_realized(GtkWidget* view, gpointer) {
  // GTK merges the motions that arrive within one frame into one; a pen or a
  // quick hand moves several times a frame, and each motion is a stroke's
  // point. Every window between the view and the display passes each one on.
  for (GdkWindow* w = gtk_widget_get_window(view); w; w = gdk_window_get_parent(w))
    gdk_window_set_event_compression(w, FALSE);
}

namespace {

// What the web view's own menu may keep: editing in a text field. Going
// back, forward or reloading would leave the app's page.
// The first button held in `state`, 0 when none is.
guint held_button(guint state) {
  for (guint button = 1; button <= 5; ++button)
    if (state & (GDK_BUTTON1_MASK << (button - 1))) return button;
  return 0;
}

bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return true;
    default: return false;
  }
}

}  // namespace

gboolean WebHost::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent* event, WebKitHitTestResult* hit,
                                  gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  bool editable = webkit_hit_test_result_context_is_editable(hit);
  // Walked from a copy of the list: removing an item changes the menu's own.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    bool keep = editable && !webkit_context_menu_item_is_separator(item) &&
                is_editing_action(webkit_context_menu_item_get_stock_action(item));
    if (!keep && !webkit_context_menu_item_is_separator(item)) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  bool empty = true;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next)
    if (!webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(l->data))) empty = false;
  host->trace(empty ? "context-menu none" : "context-menu editing");
  // From the press that asked for the menu until the menu closes, the view
  // passes none of the pointer's events to the page: a release it was
  // handed in that time never reaches the page.
  if (event && event->type == GDK_BUTTON_PRESS) {
    host->handed_.forget_releases_since(event->button.time);
    host->key_order_->handed_fewer(host->handed_.count());
    host->menu_button_ = event->button.button;
    if (empty) host->release_menu_button();
  }
  // The Menu key pressed while a button selects: the menu takes that
  // button's release, and the page, which had its press, waits for it.
  if (event && event->type == GDK_KEY_PRESS && !empty) host->menu_button_ = held_button(event->key.state);
  return empty;  // TRUE shows nothing
}

gboolean WebHost::on_show_option_menu(WebKitWebView*, WebKitOptionMenu*, GdkEvent* event, GdkRectangle*,
                                      gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  bool pressed = event && (event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS ||
                           event->type == GDK_3BUTTON_PRESS);
  // A quick click's release may have reached the view before the list showed.
  bool held = pressed && !host->handed_.released_since(event->button.button, event->button.time);
  host->trace(held ? "option-menu held" : "option-menu");
  if (held) {
    host->menu_button_ = event->button.button;
    host->option_menu_shown_ = true;
  }
  return FALSE;  // the view shows it
}

void WebHost::on_context_menu_dismissed(WebKitWebView*, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  host->trace("context-menu-dismissed");
  host->release_menu_button();
}

void WebHost::release_menu_button() {
  guint button = std::exchange(menu_button_, 0);
  if (button < 1 || button > 5 || !view_) return;
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(view_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!target || !pointer) return;
  double x = 0, y = 0;
  GdkModifierType state{};
  gdk_window_get_device_position_double(target, pointer, &x, &y, &state);
  GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
  release->button.window = GDK_WINDOW(g_object_ref(target));
  release->button.send_event = TRUE;
  release->button.time = gtk_get_current_event_time();
  release->button.x = x;
  release->button.y = y;
  // As the release of the last button held: the button still down in the page.
  constexpr guint kButtons =
      GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  release->button.state = (state & ~kButtons) | (GDK_BUTTON1_MASK << (button - 1));
  release->button.button = button;
  gdk_event_set_device(release, pointer);
  gdk_event_set_source_device(release, pointer);
  int root_x = 0, root_y = 0;
  gdk_window_get_root_coords(target, static_cast<int>(x), static_cast<int>(y), &root_x, &root_y);
  release->button.x_root = root_x;
  release->button.y_root = root_y;
  trace("menu-button-released " + std::to_string(button));
  gtk_widget_event(GTK_WIDGET(view_), release);
  gdk_event_free(release);
}

gboolean WebHost::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  host->trace("close-request");
  webkit_web_view_evaluate_javascript(host->view_, close_script(host->handed_.count()).c_str(), -1, nullptr, nullptr,
                                      nullptr, &WebHost::on_close_evaluated, host);
  return TRUE;  // the page decides
}

void WebHost::on_close_evaluated(GObject* view, GAsyncResult* result, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  GError* raw = nullptr;
  GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw));
  GErrorPtr error(raw);
  // A page that cannot answer (not loaded, crashed) cannot hold the close back.
  bool close_now = !value || jsc_value_to_boolean(value.get());
  host->trace(close_now ? "close-allowed" : "close-held");
  if (close_now && host->window_) gtk_widget_destroy(host->window_);
}

void WebHost::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  // Ended on purpose by the program itself: nothing to restart.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // What the page's reports were awaited for is gone with it.
  host->key_order_->restart();
  host->press_order_->restart();
  host->trace(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "web-process-terminated memory"
                                                                 : "web-process-terminated crashed");
  if (!host->window_) return;
  // Read now: the view forgets its address once its process is gone.
  const char* current = webkit_web_view_get_uri(host->view_);
  host->ended_fragment_.clear();
  if (current && is_app_uri(current)) {
    std::string_view uri(current);
    if (auto hash = uri.find('#'); hash != std::string_view::npos) host->ended_fragment_ = uri.substr(hash);
  }
  const auto now = std::chrono::steady_clock::now();
  const bool again = host->last_restart_ && now - *host->last_restart_ < host->options_.hooks.restart_again_within;
  host->last_restart_ = now;
  if (again) host->ask_after_second_end();
  else host->restart_view();
}

void WebHost::restart_view() {
  // The commands the page had sent are the core's now: they finish, and what
  // they saved is what the page finds again. A reload, not a new load: the
  // page may close its window only while its history holds one page.
  trace("view-restarted " + ended_fragment_);
  auto* content = webkit_web_view_get_user_content_manager(view_);
  if (restarted_script_) webkit_user_content_manager_remove_script(content, restarted_script_);
  else {
    const char* app_pages[] = {"vellora://localhost/*", nullptr};
    restarted_script_ = webkit_user_script_new(kRestartedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
  }
  webkit_user_content_manager_add_script(content, restarted_script_);
  webkit_web_view_reload(view_);
}

void WebHost::ask_after_second_end() {
  trace("view-ended-again");
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", "Phần hiển thị của Vellora lại vừa bị dừng");
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(dialog), "%s",
      "Máy có thể đang thiếu bộ nhớ. Những gì đã lưu vẫn còn nguyên. Hãy đóng bớt các chương trình khác rồi bấm "
      "“Mở lại”, hoặc đóng Vellora.");
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Đóng Vellora", GTK_RESPONSE_CLOSE);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Mở lại", GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_title(GTK_WINDOW(dialog), "Vellora");
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer self) {
                     auto* host = static_cast<WebHost*>(self);
                     gtk_widget_destroy(GTK_WIDGET(d));
                     if (!host->window_) return;
                     // The page is gone, so nothing of it is left to flush.
                     if (response == GTK_RESPONSE_CLOSE) {
                       host->trace("view-closed-after-end");
                       gtk_widget_destroy(host->window_);
                       return;
                     }
                     host->last_restart_ = std::chrono::steady_clock::now();
                     host->restart_view();
                   }),
                   this);
  gtk_widget_show_all(dialog);
}

void WebHost::on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  if (!host->core_ || gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
  // WebKitGTK hands the page such a drag as text, with no files: the page
  // asks the core for the pictures, which are these files and only these.
  std::vector<std::filesystem::path> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* hostname = nullptr;
    gchar* file = g_filename_from_uri(*uri, &hostname, nullptr);
    // A file of another machine (file://host/...) is not one of this one's.
    bool local = file && (!hostname || g_str_equal(hostname, "localhost") || g_str_equal(hostname, g_get_host_name()));
    if (local) paths.emplace_back(file);
    g_free(hostname);
    g_free(file);
  }
  g_strfreev(uris);
  host->trace("drag-files " + std::to_string(paths.size()));
  host->core_->state().picked_files.offer_dropped(std::move(paths));
}

gboolean WebHost::on_input_event(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  // A held key or pointer event handed on now was counted when it came.
  if (host->key_order_->handing_on() || host->press_order_->handing_on()) return FALSE;
  // The list grabs the pointer and the keyboard while it shows: the first
  // event the view has after it showed comes once it closed. Its release
  // is that event when the button was let go before the list showed.
  if (std::exchange(host->option_menu_shown_, false)) {
    if (event->type == GDK_BUTTON_RELEASE && event->button.button == host->menu_button_) host->menu_button_ = 0;
    else host->release_menu_button();
  }
  // While the view's menu shows, the page has none of the pointer's events.
  if (host->menu_button_ && event->type == GDK_BUTTON_RELEASE) return FALSE;
  auto seen = host->handed_.take(*event);
  if (seen == HandedInput::Seen::CameBack) {
    host->trace("input-came-back");
    return FALSE;
  }
  bool key = event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
  if (seen == HandedInput::Seen::Counted && !key) host->key_order_->released(host->handed_.count());
  if (key && host->key_order_->hold(*event)) {
    host->trace("key-held");
    return TRUE;  // handed to the view again once the page has had the release before it
  }
  // Handed to the view again once the page has had the press before it.
  if (!key && host->press_order_->hold(*event)) return TRUE;
  return FALSE;  // the view handles it as ever
}

void WebHost::on_page_close(WebKitWebView*, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  host->trace("page-closed-window");
  if (host->window_) gtk_widget_destroy(host->window_);
}

}  // namespace vellora::gtk
