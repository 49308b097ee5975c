// AppState: the one application state, shared by every command.
//
// Built once from its collaborators (the data folder, the key store, the
// clock, the configuration, the file dialogs), it builds the services on
// them and owns them: the asset store, the lesson store, the library
// service, the index connection behind the library lock, the command log,
// the picked files, the feedback service with its queue, the registries
// that commands share (file tokens, AI cancel flags, AI request window), and
// the closing flag that the services running outside work watch.
// Services hold their own locks and caches; nothing of them lives outside
// this object, so two states in one process share nothing. New services are
// built here the same way.
//
// Lock order, the one statement of it:
//  1. the library lock (the index);
//  2. inside it, the lesson store's save lock;
//  3. inside that, the asset store's path stripes (a version-1 document's
//     pictures stored while it is opened); a stripe is also taken alone.
// The AI limiter's window lock only inside the library lock, never across a
// database call. The command log's lock only after the library lock is
// released; the token registry's lock and the AI cancel registry's never
// together with any other; nor the
// recogniser's model pool. A file dialog is waited for holding no lock.
// The 3-D model cache's per-file locks are taken alone, never inside another.
// The feedback queue's lock never together with the library lock.
// The updater's install lock never with another (it stores nothing in the
// index).
// Every lock is waited for; a lock left broken by a failed holder answers
// E_BUSY until restart.
//
// Apart from these, the state holds its data folder against other processes
// from before the index is opened until the state is gone (a start-up that
// does not get it within the configured wait fails with E_BUSY): so the
// index is this process's alone, and the start-up repairs never meet another
// process's work in progress. The services work in the folder through the
// lock's descriptor (`held_dir`), never through its name, so a save that has
// begun lands, file and row, in the folder held, wherever the name leads by
// then. Should that name come to lead to another folder (moved aside,
// replaced, a link pointed elsewhere), the library lock answers an error in
// place of the guard: the teacher learns that the folder went, rather than
// going on with work that a restart would not find.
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
#include "platform/data_folder_lock.h"
#include "platform/data_folder_probe.h"
#include "platform/file_dialogs.h"
#include "platform/ocr_engine.h"
#include "platform/secret_store.h"
#include "services/ai_cli/ai_cli_tools.h"
#include "services/ai_limiter/ai_limiter.h"
#include "services/ai_proxy/ai_questions.h"
#include "services/ai_proxy/cancel_registry.h"
#include "services/assets/asset_store.h"
#include "services/backup/backup_service.h"
#include "services/config/config.h"
#include "services/feedback/feedback.h"
#include "services/files/file_tokens.h"
#include "services/files/picked_files.h"
#include "services/index_db/index_db.h"
#include "services/lesson_store/lesson_store.h"
#include "services/library/library.h"
#include "services/models3d/model_cache.h"
#include "services/pptx/presentation_import.h"
#include "services/recognition/handwriting.h"
#include "services/state/command_log.h"
#include "services/update/installed_program.h"
#include "services/update/update_service.h"
#include "util/breakable_mutex.h"
#include "util/clock.h"
#include "util/closing_flag.h"

namespace vellora {

using LibraryLock = BreakableMutex<IndexDb>;
using LibraryGuard = LibraryLock::Guard;

class AppState;

// The start-up repairs run on the freshly opened library under its lock
// (`repair_library` of startup_repairs.h, or a test's stand-in); `held`
// proves this process owns the data folder. What could not be finished is
// logged once the library lock is let go.
using LibraryStartup = std::function<std::vector<RestoreLeftover>(const DataFolderLock& held, AppState& state,
                                                                  IndexDb& db, std::int64_t now_ms)>;

class AppState {
  // Declared first so that it is let go last, once the index connection and
  // every other handle on the folder are closed: a process waiting for the
  // folder then finds it as this one left it.
  DataFolderLock folder_lock_;

 public:
  // Takes the data folder for this process (waiting up to the configured
  // time) before anything in it is opened or repaired; E_BUSY when another
  // process keeps it.
  static Result<std::unique_ptr<AppState>> create(const std::filesystem::path& data_dir,
                                                  std::unique_ptr<SecretStore> secret_store,
                                                  std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(),
                                                  const LibraryStartup& startup = {}, Config config = {},
                                                  std::shared_ptr<FileDialogs> file_dialogs = nullptr,
                                                  std::shared_ptr<OcrEngine> ocr_engine = nullptr);

  const Config config;
  // Closed once, by the core's shut-down; the services that run outside
  // work (child processes, transfers) watch it, so it is built before them.
  ClosingFlag closing;
  // The folder's name: what the teacher reads, and what a restart opens.
  const std::filesystem::path data_dir;
  // The folder held, reached through the lock's descriptor: where every
  // service reads and writes. Not for the teacher's eyes, nor for another
  // program (see DataFolderLock::held_path); `named_path` gives the name.
  const std::filesystem::path held_dir;
  // Found by a write at start: a folder that cannot be written is still
  // opened and read, and the home screen says so.
  const DataFolderAccess data_folder_access;
  const std::filesystem::path index_path;
  const std::filesystem::path model_cache_dir;
  CommandLog command_log;
  const std::unique_ptr<SecretStore> secret_store;
  const std::shared_ptr<Clock> clock;
  AssetStore assets;
  LessonStore lessons;
  LibraryService library;
  FileTokenRegistry file_tokens;
  // Without a window every dialog counts as cancelled.
  const std::shared_ptr<FileDialogs> file_dialogs;
  PickedFiles picked_files;
  const PresentationImporter presentations;
  // Without an engine given, Tesseract.
  const HandwritingRecognizer recognition;
  CancelRegistry ai_cancels;
  AiLimiter ai_limiter;
  // The AI command-line tools, as this process's HOME and PATH show them.
  const AiCliTools ai_cli;
  const AiQuestions ai_questions;
  ModelCache models3d;
  BackupService backup;
  FeedbackService feedback;
  UpdateService updates;
  // The program installed beside this one, and the restart into it.
  InstalledProgram installed;

  // Fails, as the folder check does, when the data folder's name no longer
  // leads to the folder this process holds.
  Result<LibraryGuard> lock_library();
  // Nothing while `data_dir` leads to the folder this process holds.
  Status check_data_folder() const { return folder_lock_.check_still_at(data_dir); }
  // A path under `held_dir` as the teacher knows it, under `data_dir`; any
  // other path as it is.
  std::filesystem::path named_path(const std::filesystem::path& path) const;

  // One command log line for each leftover of a cut-off restore that could
  // not be finished, its place given inside the data folder. Called with
  // the library lock let go.
  void log_unfinished_restore(const std::vector<RestoreLeftover>& left);

 private:
  AppState(DataFolderLock folder_lock, Config config, std::filesystem::path data_dir, std::filesystem::path held_dir,
           DataFolderAccess access, std::unique_ptr<SecretStore> secret_store, std::shared_ptr<Clock> clock, IndexDb db,
           std::shared_ptr<FileDialogs> file_dialogs, std::shared_ptr<OcrEngine> ocr_engine);
  LibraryLock library_;
};

}  // namespace vellora
