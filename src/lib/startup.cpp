/*
 * Brings the program up to a running core, or to a text saying why there is none. The context is
 * built on a separate thread and handed back through a job on the caller's stack; a failure there
 * ends the process. Setup instead returns its failure as a value, after one try or after repeated
 * tries while the data folder is busy. That value becomes a notice once the folder has been looked
 * at again. Uncaught exceptions end in the terminate handler, which leaves through the fatal exit.
 */
#include "lib/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>

#include "services/config/app_version.h"
#include "services/state/startup_repairs.h"
#include "services/telemetry/crash_summary.h"

namespace vellora {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  const FrontendFiles* files;
  std::optional<AppContext> result;
};

// No exception may leave a thread's entry function, or the process would terminate. A failed build
// is printed here and leaves `result` empty, which the joining thread takes as the failure.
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

// The context keeps a pointer to `files`, so the table must outlive it. The policy is made with
// the default Config.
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
  // pthread_create returns its error code and does not set errno, so `rc` is what strerror gets.
  if (rc != 0) {
    // The crash hook is not installed yet; the report goes to standard error only.
    std::cerr << "thread 'main' panicked:\nunable to create thread with 8MiB stack: " << std::strerror(rc) << "\n";
    std::exit(kExitPanic);
  }
  // The new thread writes into `job` on this stack, so it must have ended before the result is
  // read or this function returns.
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::cerr << "failed to build the application context\n";
    std::exit(kExitPanic);
  }
  return std::move(*job.result);
}

namespace {

// Carries no AppError, so folder_busy() is false for it.
SetupFailure no_data_folder() {
  return SetupFailure{setup_failure("no per-user data folder (set XDG_DATA_HOME or HOME)"), std::nullopt};
}

std::expected<std::unique_ptr<Core>, SetupFailure> create_core(const std::filesystem::path& data_dir,
                                                               std::unique_ptr<SecretStore> secret_store,
                                                               std::shared_ptr<FileDialogs> file_dialogs,
                                                               Config config) {
  auto core = Core::create(data_dir, std::move(secret_store), std::make_shared<SystemClock>(), std::move(config),
                           std::move(file_dialogs));
  if (!core) return std::unexpected(SetupFailure{setup_failure(app_error_display(core.error())), core.error()});
  return std::move(*core);
}

// The nearest of `dir` and its parents that exists (links not followed).
std::optional<std::filesystem::path> nearest_existing(const std::filesystem::path& dir) {
  // With only "/data" present, "/data/a/b" is tried, then "/data/a", then "/data" is returned. A
  // broken link counts as existing, since the link itself is looked at.
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec) return p;
    // The root is its own parent; without this the loop would not end there.
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::unique_ptr<Core>, SetupFailure> setup_app(const std::optional<std::filesystem::path>& data_dir,
                                                             std::unique_ptr<SecretStore> secret_store,
                                                             std::shared_ptr<FileDialogs> file_dialogs, Config config) {
  if (!data_dir) return std::unexpected(no_data_folder());
  install_panic_hook(*data_dir);
  return create_core(*data_dir, std::move(secret_store), std::move(file_dialogs), std::move(config));
}

// Takes a maker of secret stores because each try moves one into the core, and a failed try does
// not give it back. The dialogs and the config are copied for each try instead.
std::expected<std::unique_ptr<Core>, SetupFailure> setup_app_waiting(
    const std::optional<std::filesystem::path>& data_dir,
    const std::function<std::unique_ptr<SecretStore>()>& make_secret_store, std::shared_ptr<FileDialogs> file_dialogs,
    Config config, const FolderWait& wait) {
  if (!data_dir) return std::unexpected(no_data_folder());
  install_panic_hook(*data_dir);
  // Each try takes the folder at once or not at all; the wait is here, where
  // it can be stopped and told of.
  config.data_folder_wait_ms = 0;
  // Nothing is guarded by this mutex; it is there because the condition variable needs a lock to
  // serve as a sleep that a stop request can cut short.
  std::mutex mutex;
  std::condition_variable_any woken;
  bool told = false;
  for (;;) {
    auto core = create_core(*data_dir, make_secret_store(), file_dialogs, config);
    // Only a busy folder is worth another try; success or any other failure returns at once.
    if (core || !core.error().folder_busy()) return core;
    if (!told && wait.on_busy) wait.on_busy();
    told = true;
    std::unique_lock lock(mutex);
    // The predicate is never true, so the wait ends at the time-out or the stop. At 200 ms that
    // makes at most about five tries a second.
    woken.wait_for(lock, wait.stop, wait.poll_every, [] { return false; });
    // After a stop the last busy failure is returned, without one more try.
    if (wait.stop.stop_requested()) return core;
  }
}

StartupNotice folder_busy_notice(const std::filesystem::path& data_dir) {
  return {"Thư mục dữ liệu " + data_dir.string() + " đang được một chương trình Vellora khác dùng.",
          "Hãy đóng chương trình đó: Vellora sẽ tự mở tiếp ngay khi thư mục được trả lại."};
}

// The order matters. The missing folder comes first because everything after it dereferences
// `data_dir`; causes found on disk come before the full disk, and the general text is last.
StartupNotice setup_failure_notice(const std::optional<std::filesystem::path>& data_dir, const SetupFailure& failure) {
  if (!data_dir) {
    return {"Không tìm thấy thư mục riêng của tài khoản này để lưu sổ (chưa đặt XDG_DATA_HOME hoặc HOME).",
            "Hãy đăng nhập lại vào máy, hoặc nhờ người quản trị máy kiểm tra tài khoản, rồi mở lại Vellora."};
  }
  if (failure.folder_busy()) return folder_busy_notice(*data_dir);
  // A file where the data folder or one of the folders above it must be.
  if (auto found = nearest_existing(*data_dir)) {
    std::error_code ec;
    // Links are followed here but not in nearest_existing, so a broken link is found there and
    // then reported as not being a folder.
    if (!std::filesystem::is_directory(*found, ec)) {
      return {found->string() + " là một tệp chứ không phải thư mục, nên Vellora không tạo được thư mục dữ liệu ở đó.",
              "Hãy đổi tên hoặc chuyển tệp này đi chỗ khác rồi mở lại Vellora."};
    }
    // Creating an entry in a folder needs both write and search permission. Only EACCES gets this
    // text; a read-only file system, for one, goes on to the notices below.
    if (::access(found->c_str(), W_OK | X_OK) != 0 && errno == EACCES) {
      return {"Tài khoản này không được phép ghi vào thư mục " + found->string() + ".",
              "Hãy nhờ người quản trị máy cho phép ghi vào thư mục này rồi mở lại Vellora."};
    }
  }
  // A folder, a FIFO or a broken link where the index must be: no retry
  // will help.
  if (auto index = *data_dir / "index.sqlite"; auto notice = index_files_notice(index, index))
    return {notice->reason, notice->remedy};
  if (failure.error && failure.error->code == ErrorCode::Full) {
    return {"Ổ đĩa chứa thư mục dữ liệu " + data_dir->string() + " đã hết chỗ trống.",
            "Hãy xoá bớt những tệp không cần đến trên ổ đĩa này rồi mở lại Vellora."};
  }
  return {"Vellora không mở được thư mục dữ liệu " + data_dir->string() + ".",
          "Hãy kiểm tra rằng thư mục này tạo được và ghi được, rồi mở lại Vellora."};
}

// The crash report goes first, while the process is still whole. _Exit runs no destructors and no
// atexit handlers, so the error stream is flushed by hand.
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
      // Rethrowing is how the type is found out. A std::exception never gets past its catch, as
      // fatal_main_panic does not return; other types, and a terminate with no exception, reach
      // the fallback below, whose file and line are this handler's own.
      if (current) std::rethrow_exception(current);
    } catch (const std::exception& e) {
      fatal_main_panic(panic_info(e.what(), e));
    } catch (...) {
    }
    fatal_main_panic(PanicInfo{std::string(kPanicFallbackMessage), __FILE__, __LINE__});
  });
}

}  // namespace vellora
