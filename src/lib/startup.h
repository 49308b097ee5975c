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

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "lib/core.h"
#include "lib/frontend_files.h"
#include "platform/secret_store.h"
#include "util/panic.h"

namespace vellora {

// The program's entry: defined by the desktop host (platform/gtk), which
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

// The setup step. On failure, the text of the main thread's panic: "Failed
// to setup app: error encountered during setup hook: " and the reason (an
// AppError as its code, ": " and its message). The crash hook is installed
// before the core is created, so that failure leaves a crash summary.
std::expected<std::unique_ptr<Core>, std::string> setup_app(const std::optional<std::filesystem::path>& data_dir,
                                                            std::unique_ptr<SecretStore> secret_store,
                                                            std::shared_ptr<FileDialogs> file_dialogs = nullptr,
                                                            Config config = {});

// What the window's start-up failure dialog says about `failure` (setup_app's
// text): the folder, what failed and what to do. A folder that another
// Vellora program holds is said in the lock's own words, which name the
// folder and the remedy; any other failure asks for a folder that can be
// created and written.
std::string setup_failure_detail(const std::optional<std::filesystem::path>& data_dir, std::string_view failure);

// A panic of the main thread: through the crash hook, the report on
// standard error, then exit status 101.
[[noreturn]] void fatal_main_panic(const PanicInfo& info);

// Routes exceptions that escape to std::terminate through fatal_main_panic.
void install_terminate_handler();

}  // namespace vellora
