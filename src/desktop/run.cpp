// The desktop program's start-up around the window: context, toolkit,
// one instance per data folder, the window and its view, the setup step,
// then the event loop until the window is gone.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "desktop/app_icon.h"
#include "desktop/file_dialogs.h"
#include "desktop/run.h"
#include "desktop/single_instance.h"
#include "lib/startup.h"
#include "platform/known_folders.h"
#include "platform/program_restart.h"
#include "services/config/app_version.h"
#include "util/random.h"

namespace vellora {

int run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::cout << version_line() << std::endl;
      return 0;
    }
  }
  return gtk::run_window({});
}

namespace gtk {

namespace {

// How long commands and jobs still running when the window closes may take
// to end before the program leaves without them.
constexpr std::chrono::milliseconds kCloseGrace{2000};

int launch_failed(std::string_view reason) {
  std::cerr << kLaunchFailedPrefix << reason << std::endl;
  return kExitLaunchFailed;
}

// How often a data folder held by another Vellora program is tried again.
constexpr std::chrono::milliseconds kFolderPoll{200};

// Started from the menu, a failed start would otherwise end with nothing on
// screen: the teacher is told why and what to do, on standard error too,
// before the panic ends the program.
void show_setup_failure(GtkWindow* parent, const StartupNotice& notice) {
  std::cerr << kLaunchFailedPrefix << notice.reason << " " << notice.remedy << std::endl;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                             notice.reason.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", notice.remedy.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "Đóng", GTK_RESPONSE_CLOSE);
  gtk_window_set_title(GTK_WINDOW(dialog), "Vellora");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Runs `job` on the main thread, unless the window's loop has ended by then.
template <typename Job>
void on_main_thread(std::shared_ptr<std::atomic<bool>> loop_ended, Job job) {
  struct Posted {
    std::shared_ptr<std::atomic<bool>> loop_ended;
    Job job;
  };
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        if (!*posted->loop_ended) posted->job();
        return G_SOURCE_REMOVE;
      },
      new Posted{std::move(loop_ended), std::move(job)}, +[](gpointer data) { delete static_cast<Posted*>(data); });
}

std::filesystem::path webview_folder(const gchar* base) {
  return std::filesystem::path(base) / (std::string(kAppIdentifier) + "-webview");
}

}  // namespace

int run_window(WebHostHooks hooks) {
  install_terminate_handler();
  AppContext context = build_context_on_context_thread(embedded_frontend_files());

  // The window's class, which the menu entry's StartupWMClass names.
  g_set_prgname("vellora");
  GError* raw = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw)) {
    GErrorPtr error(raw);
    return launch_failed(error ? error->message : "cannot open the display");
  }
  set_default_window_icon();
  auto key = random_hex(16);
  if (!key) return launch_failed("no random source for the IPC key");

  auto data_dir = default_data_dir();
  Config config = hooks.config;
  SingleInstance instance;
  WebHost* shown = nullptr;
  Core* running = nullptr;
  // A launch that handed over before the core was set up.
  std::optional<std::string> launched_early;
  auto on_present = [&](std::optional<std::string> launched) {
    if (launched) {
      if (running) running->state().installed.launched(*launched);
      else launched_early = launched;
    }
    if (!shown) return;
    shown->present();
    shown->ask_for_installed_news();
  };
  const std::string version = hooks.launch_version.empty() ? std::string(kAppVersion) : hooks.launch_version;
  if (data_dir && instance.claim(*data_dir, version, on_present) == SingleInstance::Role::HandedOver) return 0;

  WebHost host(context, WebHostOptions{webview_folder(g_get_user_data_dir()), webview_folder(g_get_user_cache_dir()),
                                       *key, std::move(hooks)});
  shown = &host;
  g_signal_connect(host.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // The core starts off the main thread, so the window is on screen and
  // answers at once, while the folder is waited for (a relaunch during the
  // last window's close grace, a `vellora-cli serve`) and repaired.
  host.show_starting();
  auto dialogs = std::make_shared<gtk::GtkFileDialogs>(host.window());
  auto loop_ended = std::make_shared<std::atomic<bool>>(false);
  // The starter's result, taken by the main thread: in the loop, or after it
  // when the window went first.
  std::mutex started_mutex;
  std::optional<std::expected<std::unique_ptr<Core>, SetupFailure>> started;
  auto take_started = [&] {
    std::lock_guard lock(started_mutex);
    auto taken = std::move(started);
    started.reset();
    return taken;
  };
  std::unique_ptr<Core> core;
  std::jthread starter([&, loop_ended](std::stop_token stop) {
    FolderWait wait{kFolderPoll,
                    [&host, &data_dir, loop_ended] {
                      on_main_thread(loop_ended,
                                     [&host, &data_dir] { host.say_starting(folder_busy_notice(*data_dir)); });
                    },
                    stop};
    auto result = setup_app_waiting(data_dir, &make_keyring_secret_store, dialogs, std::move(config), wait);
    {
      std::lock_guard lock(started_mutex);
      started = std::move(result);
    }
    on_main_thread(loop_ended, [&] {
      auto result = take_started();
      if (!result) return;
      if (!*result) {
        show_setup_failure(host.window(), setup_failure_notice(data_dir, result->error()));
        fatal_main_panic(PanicInfo{result->error().panic_text, __FILE__, __LINE__});
      }
      core = std::move(**result);
      running = core.get();
      if (launched_early) running->state().installed.launched(*launched_early);
      host.attach_core(running);
      host.load();
    });
  });
  gtk_main();
  *loop_ended = true;
  starter.request_stop();
  starter.join();
  if (auto late = take_started(); late && *late) core = std::move(**late);
  if (!core) return 0;  // closed before the core had started: nothing to end

  // The last window has gone. A relaunch must get a window at once, so the
  // name goes first; then no command is taken, and what runs is ended. The
  // data folder stays this process's until it ends: a relaunch's core waits
  // for it, and never meets work in progress.
  shown = nullptr;
  running = nullptr;
  instance.release();
  host.attach_core(nullptr);
  // Asked for by the page once it had saved everything.
  const auto& installed = core->state().installed;
  std::optional<std::filesystem::path> restart;
  if (installed.restart_requested()) restart = installed.program_path();
  // Replies of commands still running are queued to the main context and
  // never delivered: held here, it cannot be taken by a worker that would
  // then touch WebKit off the main thread.
  g_main_context_acquire(g_main_context_default());
  if (!core->shut_down(kCloseGrace)) {
    // A job that did not end in time (a recognition, a save waiting for the
    // disk) is left behind: files are replaced whole, never half-written.
    // Started again in place, the new program finds the folder as after
    // such an exit.
    if (restart) return exec_program_again(*restart);
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(0);
  }
  if (restart) return exec_program_again(*restart);
  return 0;
}

}  // namespace gtk
}  // namespace vellora
