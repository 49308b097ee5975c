// The core without a window: AppState, the command table and the pools,
// assembled once for a data folder. The desktop program and vellora-cli both
// build one of these and feed it IPC calls.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "commands/command_context.h"
#include "error/app_error.h"
#include "platform/secret_store.h"
#include "services/state/app_state.h"

namespace vellora {

void register_all_commands(CommandTable& table);

class Core {
 public:
  static Result<std::unique_ptr<Core>> create(const std::filesystem::path& data_dir,
                                              std::unique_ptr<SecretStore> secret_store,
                                              std::shared_ptr<Clock> clock = std::make_shared<SystemClock>(),
                                              Config config = {}, std::shared_ptr<FileDialogs> file_dialogs = nullptr,
                                              std::shared_ptr<OcrEngine> ocr_engine = nullptr);
  Core(std::unique_ptr<AppState> state, CommandTable table);

  bool invoke(IpcRequest request, ReplyFn reply) { return dispatcher_.invoke(std::move(request), std::move(reply)); }
  // Runs one call to its end; for the command-line tool and tests.
  IpcReply invoke_and_wait(IpcRequest request);
  // The program's close: refuses every further command, ends this core's
  // outside work in flight (child processes with everything they started,
  // transfers; another core's goes on) and waits
  // at most `grace` for the running commands and jobs to end. True when they
  // all did, and then the asset files stored in this run that no saved
  // notebook names are removed; otherwise the caller leaves without waiting
  // for them (every file they write is replaced whole, never edited in
  // place).
  bool shut_down(std::chrono::milliseconds grace);
  AppState& state() { return *state_; }
  CommandTable& table() { return table_; }

 private:
  // Declaration order matters: the pools are drained before the state goes.
  std::unique_ptr<AppState> state_;
  CommandTable table_;
  Runtime runtime_;
  Dispatcher dispatcher_;
};

}  // namespace vellora
