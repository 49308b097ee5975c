// Start-up of the desktop program, the parts that need no window: the
// application context, built on a thread with an 8 MiB stack; the setup
// step that resolves the data folder, installs the crash hook and creates
// the core; and the fatal paths with their exit statuses and texts.
//
// Exit statuses: 0 when the last window closed, 1 when the program could
// not be started before its event loop ran ("Vellora không khởi chạy
// được: " and the reason), 101 after a panic of the main thread (a failed
// context, window or setup step).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "lib/core.h"
#include "lib/frontend_files.h"
#include "platform/secret_store.h"
#include "util/panic.h"

namespace vellora {

// The program's entry: defined by the desktop host (desktop/), which
// assembles the window around the steps below. `--version` prints the
// version line and ends; every other argument is ignored.
int run(int argc, char** argv);

// "Vellora 2.0.0-beta.2": what `--version` prints.
std::string version_line();

inline constexpr int kExitLaunchFailed = 1;
inline constexpr int kExitPanic = 101;
inline constexpr std::string_view kLaunchFailedPrefix = "Vellora không khởi chạy được: ";
inline constexpr std::string_view kSetupFailurePrefix = "Failed to setup app: error encountered during setup hook: ";
inline constexpr std::string_view kPanicFallbackMessage = "an unexpected panic occurred (no message)";

struct WindowConfig {
  std::string label = "main";
  std::string title = "Vellora";
  int width = 1440;
  int height = 900;
  // Small enough for a school netbook's screen (800×600 or 1024×600, less
  // the panels and the title bar), where the page's bars still fit.
  int min_width = 800;
  int min_height = 500;
};

struct AppContext {
  WindowConfig window;
  const FrontendFiles* files = nullptr;
  std::string content_security_policy;
};

AppContext build_context(const FrontendFiles& files);

// Builds the context on its own 8 MiB thread and joins it. A thread that
// cannot start, or a build that fails, is fatal (status 101).
AppContext build_context_on_context_thread(const FrontendFiles& files);

// Why the setup step failed: the text of the main thread's panic ("Failed
// to setup app: error encountered during setup hook: " and the reason, an
// AppError as its code, ": " and its message), and the core's error itself
// (none when there is no data folder to start in).
struct SetupFailure {
  std::string panic_text;
  std::optional<AppError> error;
  bool folder_busy() const { return error && error->code == ErrorCode::Busy; }
};

// The setup step. The crash hook is installed before the core is created,
// so that a failure of the core leaves a crash summary.
std::expected<std::unique_ptr<Core>, SetupFailure> setup_app(const std::optional<std::filesystem::path>& data_dir,
                                                             std::unique_ptr<SecretStore> secret_store,
                                                             std::shared_ptr<FileDialogs> file_dialogs = nullptr,
                                                             Config config = {});

// How the window's setup step waits for a data folder that another Vellora
// program (a window, a `vellora-cli` command or server) holds.
struct FolderWait {
  // How often the folder is tried again.
  std::chrono::milliseconds poll_every{200};
  // Told once, from the waiting thread, when the folder is first found held.
  std::function<void()> on_busy;
  // Ends the wait; the setup step then fails as a busy folder does.
  std::stop_token stop;
};

// The setup step of the window: as setup_app, except that a held data
// folder is waited for, however long, until it is let go or the wait is
// stopped. The crash hook is installed once.
std::expected<std::unique_ptr<Core>, SetupFailure> setup_app_waiting(
    const std::optional<std::filesystem::path>& data_dir,
    const std::function<std::unique_ptr<SecretStore>()>& make_secret_store, std::shared_ptr<FileDialogs> file_dialogs,
    Config config, const FolderWait& wait);

// What the window tells the teacher about the start-up: one reason (the
// folder named once) and one remedy, in plain words, with no error codes.
struct StartupNotice {
  std::string reason;
  std::string remedy;
};

// Said while the data folder is held by another Vellora program.
StartupNotice folder_busy_notice(const std::filesystem::path& data_dir);

// Said when the core cannot start. The folder is looked at again, so that
// a file where a folder must be is named as such.
StartupNotice setup_failure_notice(const std::optional<std::filesystem::path>& data_dir, const SetupFailure& failure);

// A panic of the main thread: through the crash hook, the report on
// standard error, then exit status 101.
[[noreturn]] void fatal_main_panic(const PanicInfo& info);

// Routes exceptions that escape to std::terminate through fatal_main_panic.
void install_terminate_handler();

}  // namespace vellora
