#include "lib/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "services/config/app_version.h"
#include "services/telemetry/crash_summary.h"

namespace vellora {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  const FrontendFiles* files;
  std::optional<AppContext> result;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = build_context(*job->files);
  } catch (const std::exception& e) {
    std::cerr << "thread 'context' panicked:\n" << e.what() << "\n";
  } catch (...) {
    std::cerr << "thread 'context' panicked:\n" << kPanicFallbackMessage << "\n";
  }
  return nullptr;
}

std::string setup_failure(std::string_view reason) { return std::string(kSetupFailurePrefix) + std::string(reason); }

}  // namespace

std::string version_line() { return std::string("Vellora ") + kAppVersion; }

AppContext build_context(const FrontendFiles& files) {
  return AppContext{WindowConfig{}, &files, content_security_policy(files.worker_hash, files.module_hash)};
}

AppContext build_context_on_context_thread(const FrontendFiles& files) {
  ContextJob job{&files, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The crash hook is not installed yet; the report goes to standard error only.
    std::cerr << "thread 'main' panicked:\nunable to create thread with 8MiB stack: " << std::strerror(rc) << "\n";
    std::exit(kExitPanic);
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::cerr << "failed to build the application context\n";
    std::exit(kExitPanic);
  }
  return std::move(*job.result);
}

std::expected<std::unique_ptr<Core>, std::string> setup_app(const std::optional<std::filesystem::path>& data_dir,
                                                            std::unique_ptr<SecretStore> secret_store,
                                                            std::shared_ptr<FileDialogs> file_dialogs, Config config) {
  if (!data_dir) return std::unexpected(setup_failure("no per-user data folder (set XDG_DATA_HOME or HOME)"));
  install_panic_hook(*data_dir);
  auto core = Core::create(*data_dir, std::move(secret_store), std::make_shared<SystemClock>(), std::move(config),
                           std::move(file_dialogs));
  if (!core) return std::unexpected(setup_failure(app_error_display(core.error())));
  return std::move(*core);
}

std::string setup_failure_detail(const std::optional<std::filesystem::path>& data_dir, std::string_view failure) {
  std::string_view reason = failure;
  if (reason.starts_with(kSetupFailurePrefix)) reason.remove_prefix(kSetupFailurePrefix.size());
  const std::string busy = std::string(error_code_name(ErrorCode::Busy)) + ": ";
  if (reason.starts_with(busy)) return std::string(reason.substr(busy.size()));
  const std::string folder =
      data_dir ? data_dir->string() : std::string("(không xác định: chưa đặt XDG_DATA_HOME hoặc HOME)");
  return "Không mở được thư mục dữ liệu " + folder + " (" + std::string(reason) +
         "). Hãy kiểm tra rằng thư mục này tạo được và ghi được, rồi mở lại Vellora.";
}

void fatal_main_panic(const PanicInfo& info) {
  report_panic_info(info);
  std::cerr << "thread 'main' panicked at " << info.file << ":" << info.line << ":\n" << info.message << "\n";
  std::cerr.flush();
  std::_Exit(kExitPanic);
}

void install_terminate_handler() {
  std::set_terminate([] {
    auto current = std::current_exception();
    try {
      if (current) std::rethrow_exception(current);
    } catch (const std::exception& e) {
      fatal_main_panic(panic_info(e.what(), e));
    } catch (...) {
    }
    fatal_main_panic(PanicInfo{std::string(kPanicFallbackMessage), __FILE__, __LINE__});
  });
}

}  // namespace vellora
