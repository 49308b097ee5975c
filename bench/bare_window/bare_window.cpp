// The floor of the desktop start-up benchmark: a bare GTK window holding a
// WebKitGTK view that loads a trivial page from a custom scheme, with the
// program's own web view settings where they weigh on memory and start-up
// (cache model, no accelerated compositing, a private data folder). The
// page's first message to the host is timed the way the desktop test host
// times the first command: one "vellora-trace MS command NAME" line on
// stderr, MS counted from the start (the first line gives the start's
// wall-clock time, as the test host's does). A page script given after the
// folder runs at the document's start, as the test host runs its own, so
// the benchmark's page marks are taken the same way in both windows.
//
//   bare_window DATA_DIR [PAGE_SCRIPT]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

const auto launched = std::chrono::steady_clock::now();

constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="vi"><head><meta charset="UTF-8"><title>Vellora</title></head>
<body><p>Xin chào</p>
<script type="module">
fetch("ipc://localhost/ping", { method: "POST", body: "{}" }).then((r) => r.text());
</script></body></html>)HTML";

void trace(const std::string& line) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched);
  std::cerr << "vellora-trace " << ms.count() << " " << line << std::endl;
}

void answer(WebKitURISchemeRequest* request, const char* type, const char* body) {
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(body), static_cast<gssize>(strlen(body)), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(strlen(body)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type);
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", "vellora://localhost");
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_app(WebKitURISchemeRequest* request, gpointer) { answer(request, "text/html; charset=utf-8", kPage); }

void on_ipc(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  trace(std::string("command ") + (path && *path == '/' ? path + 1 : ""));
  answer(request, "application/json", "{}");
}

}  // namespace

int main(int argc, char** argv) {
  auto epoch =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::cerr << "vellora-trace 0 launched epoch-ms " << epoch.count() / 1000 << "." << epoch.count() % 1000 / 100
            << std::endl;
  if (argc < 2) {
    std::cerr << "usage: bare_window DATA_DIR [PAGE_SCRIPT]" << std::endl;
    return 2;
  }
  std::string page_script;
  if (argc > 2) {
    std::ifstream in(argv[2]);
    if (!in) {
      std::cerr << "bare_window: cannot read " << argv[2] << std::endl;
      return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    page_script = text.str();
  }
  gtk_init(&argc, &argv);
  std::string base = argv[1];
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (base + "/data").c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  auto* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"vellora", "ipc"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, "vellora", on_app, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!page_script.empty()) {
    const char* pages[] = {"vellora://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, pages, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, !page_script.empty());
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));

  // The same marks on the road as the desktop test host's trace.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_STARTED) trace("load-started");
                   }),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Vellora");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  trace("view-created");
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "vellora://localhost/index.html");
  gtk_main();
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(data);
  return 0;
}
