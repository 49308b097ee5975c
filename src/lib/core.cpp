/*
 * Assembles the state, the command table and the dispatcher into one object and takes it down in
 * stages. The state is opened first, with the start-up repairs handed in as a callback, and the
 * table is filled only if that worked. The dispatcher then pairs each request with the shared
 * state through a callback. Closing shuts the dispatcher before it raises the state's closing
 * flag.
 */
#include "lib/core.h"

#include <algorithm>
#include <cstdint>
#include <future>

#include "platform/allocator_tuning.h"
#include "services/state/startup_repairs.h"

namespace vellora {

Result<std::unique_ptr<Core>> Core::create(const std::filesystem::path& data_dir,
                                           std::unique_ptr<SecretStore> secret_store, std::shared_ptr<Clock> clock,
                                           Config config, std::shared_ptr<FileDialogs> file_dialogs,
                                           std::shared_ptr<OcrEngine> ocr_engine) {
  keep_document_buffers_mapped();
  // The start-up repairs, in the order startup_repairs.h gives.
  auto startup = [](const DataFolderLock& held, AppState& state, IndexDb& db, std::int64_t now) {
    return repair_library(held, state.backup, state.library, db, now);
  };
  auto state = AppState::create(data_dir, std::move(secret_store), std::move(clock), startup, std::move(config),
                                std::move(file_dialogs), std::move(ocr_engine));
  if (!state) return fail(state.error());
  CommandTable table;
  register_all_commands(table);
  return std::make_unique<Core>(std::move(*state), std::move(table));
}

// The callback holds `this` and reads state_ and runtime_ when it runs, so it is tied to this
// object's address.
Core::Core(std::unique_ptr<AppState> state, CommandTable table)
    : state_(std::move(state)),
      table_(std::move(table)),
      dispatcher_(table_, runtime_.workers, [this](const IpcRequest& request, std::string_view name) {
        return CommandContext{*state_, runtime_, request, name};
      }) {}

bool Core::shut_down(std::chrono::milliseconds grace) {
  dispatcher_.close();
  state_->closing.close();
  auto deadline = std::chrono::steady_clock::now() + grace;
  // Both waits share one deadline: with a grace of 5000 ms and 3200 ms spent on the blocking pool,
  // the workers get 1800 ms. At zero a wait only checks whether the pool is idle now.
  auto left = [&] {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  };
  // Commands wait on their blocking jobs, so the workers are idle last.
  if (!runtime_.blocking.wait_idle(left()) || !runtime_.workers.wait_idle(left())) return false;
  // The page's last save is in: what it stored and never saved goes.
  state_->assets.drop_unsaved();
  return true;
}

// Relies on the callback running exactly once: get() blocks until then, and a second set_value
// would throw.
IpcReply Core::invoke_and_wait(IpcRequest request) {
  auto promise = std::make_shared<std::promise<IpcReply>>();
  auto future = promise->get_future();
  invoke(std::move(request), [promise](IpcReply reply) { promise->set_value(std::move(reply)); });
  return future.get();
}

}  // namespace vellora
