// AppState: the one application state, shared by every command.
//
// Holds the fixed paths of the data folder, the command log, the key store,
// the index connection behind the library lock, and the registries that
// commands share (file tokens, AI cancel flags, AI request window), each
// behind its own breakable lock.
//
// Lock order: the library lock first, the lesson-file lock inside it; the
// command log's lock only after the library lock is released; the token
// registry's lock never together with the library lock. Every lock is waited
// for; a lock left broken by a failed holder answers E_BUSY until restart.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "error/app_error.h"
#include "platform/file_dialogs.h"
#include "platform/secret_store.h"
#include "services/assets/picked_files.h"
#include "services/index_db/index_db.h"
#include "services/state/command_log.h"
#include "services/state/file_tokens.h"
#include "util/breakable_mutex.h"
#include "util/clock.h"

namespace vellora {

using LibraryLock = BreakableMutex<IndexDb>;
using LibraryGuard = LibraryLock::Guard;

// Start-up work on the freshly opened library (reconciliation, then the
// purge of expired trash); its failures are dropped.
using LibraryStartup =
    std::function<void(IndexDb& db, const std::filesystem::path& data_dir, std::int64_t now_ms)>;

class AppState {
 public:
  static Result<std::unique_ptr<AppState>> create(const std::filesystem::path& data_dir,
                                                  std::unique_ptr<SecretStore> secret_store,
                                                  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(),
                                                  const LibraryStartup& startup = {},
                                                  std::shared_ptr<FileDialogs> file_dialogs = nullptr);

  const std::filesystem::path data_dir;
  const std::filesystem::path index_path;
  const std::filesystem::path model_cache_dir;
  CommandLog command_log;
  const std::unique_ptr<SecretStore> secret_store;
  const std::shared_ptr<Clock> clock;
  FileTokenRegistry file_tokens;
  // Without a window every dialog counts as cancelled.
  const std::shared_ptr<FileDialogs> file_dialogs;
  PickedFiles picked_files;
  BreakableMutex<std::unordered_map<std::string, std::shared_ptr<std::atomic<bool>>>> ai_cancels{"Sổ huỷ đang bận"};
  const std::uint64_t ai_rpm_limit = 12;
  BreakableMutex<std::deque<std::int64_t>> ai_window{"Bộ đếm AI đang bận"};

  Result<LibraryGuard> lock_library() { return library_.lock(); }

 private:
  AppState(std::filesystem::path data_dir, std::unique_ptr<SecretStore> secret_store, std::shared_ptr<Clock> clock,
           IndexDb db, std::shared_ptr<FileDialogs> file_dialogs);
  LibraryLock library_;
};

}  // namespace vellora
