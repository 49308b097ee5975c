// The one window, its WebKitGTK view and the two URI schemes behind it:
// vellora://localhost/ serves the embedded front end, ipc://localhost/<cmd>
// carries commands to the core. Everything here runs on the main thread;
// command replies come back from the core's workers through the main
// context.
//
// Promises: a command runs only when the request comes from the app's own
// origin with the per-run key that only the app's top frame is given; the
// top frame never leaves the app; https new-window requests open in the
// system browser and every other new window and permission is refused; a
// close request reaches the page as "app://flush-request" and a cancellable
// "vellora:close-request", and the window goes only when the page lets it.
// Local files dragged in from a file manager reach the core from the drag
// itself, never as paths the page names.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/gobject_ptr.h"
#include "desktop/handed_input.h"
#include "desktop/key_order.h"
#include "desktop/press_order.h"
#include "desktop/startup_panel.h"
#include "desktop/window_look.h"
#include "ipc/body_parts.h"
#include "lib/core.h"
#include "lib/startup.h"

namespace vellora::gtk {

// What the desktop test host (tests/desktop) adds to the window; the program
// itself leaves both empty.
struct WebHostHooks {
  // Run in the app's pages after the IPC bridge; the page console then goes
  // to stdout, where the script reports.
  std::string page_script;
  // Told of each IPC request and reply and of each window event.
  std::function<void(const std::string&)> trace;
  // The configuration the core is built with.
  Config config;
  // A view whose page process ends again within this time of the last
  // restart is not restarted by itself: the teacher is asked.
  std::chrono::milliseconds restart_again_within{60'000};
  // The version a launch tells a running program it hands over to; the
  // program's own when empty.
  std::string launch_version;
  // Run on the core's thread once a reply's first part has gone to the
  // page and before its later part is made.
  std::function<void()> before_rest;
};

struct WebHostOptions {
  std::filesystem::path website_data_dir;  // local storage and the rest of WebKit's persistent data
  std::filesystem::path website_cache_dir;
  std::string ipc_key;
  WebHostHooks hooks;
};

class WebHost {
 public:
  WebHost(const AppContext& context, WebHostOptions options);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Commands are refused until the core is attached by the setup step.
  void attach_core(Core* core) { core_ = core; }
  // Shows the window with the start-up panel in place of the page.
  void show_starting();
  // What the start-up panel says while start-up waits.
  void say_starting(const StartupNotice& notice);
  // Puts the page in the panel's place and loads it.
  void load();
  void present();
  // Asks the page to look whether a newer program has been installed (it
  // asks the core, which knows); a launch that handed over may have said so.
  void ask_for_installed_news();
  GtkWindow* window() const { return GTK_WINDOW(window_); }

 private:
  static void on_app_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest*, gpointer self);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
  static void on_page_close(WebKitWebView*, gpointer self);
  static void on_view_realized(GtkWidget* view, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer self);
  static void on_context_menu_dismissed(WebKitWebView*, gpointer self);
  // A list of choices (a <select>) opened by a press takes that press's
  // release, as the view's menu does; the window lets the page have one
  // once the list has closed.
  static gboolean on_show_option_menu(WebKitWebView*, WebKitOptionMenu* menu, GdkEvent* event, GdkRectangle*,
                                      gpointer self);
  // Hands the view the release of the button held when its menu or list
  // opened, which the menu took: the page has had the press and waits for it.
  void release_menu_button();
  static void on_close_evaluated(GObject* view, GAsyncResult* result, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  // Loads the page again after its process ended, on the notebook the page
  // named in its address then, and tells the page so.
  void restart_view();
  // A page process that keeps ending is not restarted in a loop: the
  // teacher chooses between trying again and closing.
  void ask_after_second_end();
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer self);
  // Counts the input the view is handed that the page counts (see
  // kInputCountScript), and holds keys behind releases the page has not had.
  static gboolean on_input_event(GtkWidget*, GdkEvent* event, gpointer self);

  // Joins a body sent in parts before dispatching it; a whole body goes straight on.
  void take_body(GObjectPtr<WebKitURISchemeRequest> request, std::string body);
  // Makes sure a timer drops the bodies whose next part never comes.
  void watch_abandoned_parts();
  void dispatch_ipc(GObjectPtr<WebKitURISchemeRequest> request, std::string body);
  void trace(const std::string& line) const;

  const AppContext& context_;
  WebHostOptions options_;
  Core* core_ = nullptr;
  GObjectPtr<WebKitWebContext> web_context_;
  GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
  std::unique_ptr<WindowLook> look_;
  std::unique_ptr<KeyOrder> key_order_;
  std::unique_ptr<PressOrder> press_order_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* stack_ = nullptr;  // the start-up panel, then the page
  StartupPanel panel_;
  std::optional<std::chrono::steady_clock::time_point> last_restart_;
  std::string ended_fragment_;                    // the page's own part of its address when its process ended
  WebKitUserScript* restarted_script_ = nullptr;  // tells a reloaded page that its process had ended
  BodyParts body_parts_;
  guint abandoned_sweep_ = 0;       // the timer of watch_abandoned_parts, 0 when none runs
  HandedInput handed_;              // releases and key presses handed to the view since the page was loaded
  guint menu_button_ = 0;           // the button held as the view's menu or list opened, 0 while none shows
  bool option_menu_shown_ = false;  // a list of choices showed, and the view has had no event since
};

}  // namespace vellora::gtk
