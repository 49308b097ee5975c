// The desktop program's start-up around the window: context, toolkit,
// one instance per data folder, the window and its view, the setup step,
// then the event loop until the window is gone.
#include <gtk/gtk.h>

#include <iostream>

#include "lib/startup.h"
#include "platform/gtk/file_dialogs.h"
#include "platform/gtk/run.h"
#include "platform/gtk/single_instance.h"
#include "platform/known_folders.h"
#include "util/random.h"

namespace vellora {

int run() { return gtk::run_window({}); }

namespace gtk {

namespace {

int launch_failed(std::string_view reason) {
  std::cerr << kLaunchFailedPrefix << reason << std::endl;
  return kExitLaunchFailed;
}

// The suffix makes this a sibling of the folder `default_data_dir` names, not a folder inside it.
std::filesystem::path webview_folder(const gchar* base) {
  return std::filesystem::path(base) / (std::string(kAppIdentifier) + "-webview");
}

}  // namespace

int run_window(WebHostHooks hooks) {
  install_terminate_handler();
  AppContext context = build_context_on_context_thread(embedded_frontend_files());

  GError* raw = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw)) {
    // Takes over the error so that it is freed; the fixed text below stands in when none was set.
    GErrorPtr error(raw);
    return launch_failed(error ? error->message : "cannot open the display");
  }
  auto key = random_hex(16);
  if (!key) return launch_failed("no random source for the IPC key");

  auto data_dir = default_data_dir();
  SingleInstance instance;
  // Null until the host exists and again once the loop has ended; the callback tests it, so a
  // hand-over outside that span shows nothing.
  WebHost* shown = nullptr;
  // Claimed before the host and the core are built, so a launch that hands over ends without
  // running `setup_app`. With no data folder there is nothing to claim, and start-up goes on.
  if (data_dir && instance.claim(*data_dir, [&shown] {
        if (shown) shown->present();
      }) == SingleInstance::Role::HandedOver) {
    return 0;
  }

  WebHost host(context, WebHostOptions{webview_folder(g_get_user_data_dir()), webview_folder(g_get_user_cache_dir()),
                                       *key, std::move(hooks)});
  shown = &host;
  // Closing the window is what makes `gtk_main` below return.
  g_signal_connect(host.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  auto core = setup_app(data_dir, make_keyring_secret_store(), std::make_shared<gtk::GtkFileDialogs>());
  if (!core) fatal_main_panic(PanicInfo{core.error(), __FILE__, __LINE__});
  host.attach_core(core->get());
  host.load();
  gtk_main();
  shown = nullptr;
  return 0;
}

}  // namespace gtk
}  // namespace vellora
