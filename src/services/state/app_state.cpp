/*
 * Brings up the application state in two stages: `create` runs the steps that can fail, then the
 * private constructor wires the services together. The folder is made, locked and its index opened
 * before any service exists, so a failure up to there returns an error with nothing to undo but
 * the lock. Services are given the held folder's path, while `data_dir` stays for what people read
 * and for the check that the name still leads there. Later work on the index goes through
 * `lock_library`, which start-up uses too. Leftovers of a cut-off restore are carried out of the
 * locked block and logged afterwards.
 */
#include "services/state/app_state.h"

#include "platform/known_folders.h"
#include "platform/private_folder.h"
#include "services/state/startup_repairs.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

// The closure keeps a reference to `tools`, not a copy, so the tools must outlive the returned
// object and each copy of that closure. In AppState this holds because `ai_cli` is declared before
// `ai_questions`: it is built earlier and destroyed later.
AiQuestions ai_questions_from(const Config& config, const AiCliTools& tools, const ClosingWatch& closing) {
  using std::chrono::milliseconds;
  return AiQuestions{
      std::make_shared<HttpAiTransport>(milliseconds(config.ai_cloud_connect_timeout_ms), closing),
      AiCloudEndpoints{config.ai_openai_base_url, config.ai_gemini_base_url, milliseconds(config.ai_cloud_timeout_ms)},
      std::make_shared<const AiCliAsk>(
          [&tools](std::string_view provider, std::string_view model, std::string_view request_id,
                   std::string_view prompt,
                   const CancelFlag& cancel) { return tools.ask(provider, model, request_id, prompt, cancel); }),
      milliseconds(config.ai_cloud_watch_ms),
      milliseconds(config.ai_cli_watch_ms),
  };
}

}  // namespace

// Members are built in the order the header declares them, whatever the order of this list, and
// many initialisers read members built before them: `config`, `closing`, `model_cache_dir`,
// `ai_cli`. Moving a declaration in the header can therefore hand a service something not yet
// built. `cfg` is moved from at once, so everything after it must read the member `config`.
// `library_` comes last and so is destroyed first, closing the index while the folder lock is
// still held.
AppState::AppState(DataFolderLock folder_lock, Config cfg, fs::path name, fs::path dir, DataFolderAccess access,
                   std::unique_ptr<SecretStore> store, std::shared_ptr<Clock> clk, IndexDb db,
                   std::shared_ptr<FileDialogs> dialogs, std::shared_ptr<OcrEngine> ocr)
    : folder_lock_(std::move(folder_lock)),
      config(std::move(cfg)),
      data_dir(std::move(name)),
      held_dir(dir),
      data_folder_access(access),
      index_path(dir / "index.sqlite"),
      model_cache_dir(dir / kModelCacheFolder),
      command_log(dir / "logs"),
      secret_store(std::move(store)),
      clock(clk),
      assets(config),
      lessons(dir, assets, config),
      library(lessons),
      file_tokens(clk, config),
      file_dialogs(dialogs ? std::move(dialogs) : std::make_shared<ScriptedFileDialogs>()),
      picked_files(file_tokens, *file_dialogs, config, dir / "dialog-folders.json", documents_dir()),
      presentations(file_tokens, lessons, assets,
                    {.max_file_bytes = config.presentation_file_max_bytes,
                     .reader = {.max_entry_bytes = config.presentation_entry_max_bytes,
                                .max_total_bytes = config.presentation_total_max_bytes}}),
      recognition(ocr ? std::move(ocr)
                      : make_tesseract_ocr_engine(
                            {.max_width = config.hw_image_max_width, .max_height = config.hw_image_max_height}),
                  clk, config.hw_image_max_bytes),
      ai_limiter(config.ai_requests_per_minute),
      ai_cli([&] {
        // The environment comes from the process, then the configured time limits and the closing
        // watch are set on it before the tools are built.
        auto env = AiCliEnvironment::from_process();
        env.probe_timeout = std::chrono::milliseconds(config.ai_cli_probe_timeout_ms);
        env.run_timeout = std::chrono::milliseconds(config.ai_cli_run_timeout_ms);
        env.drain_timeout = std::chrono::milliseconds(config.ai_cli_drain_timeout_ms);
        env.closing = closing.watch();
        return env;
      }()),
      ai_questions(ai_questions_from(config, ai_cli, closing.watch())),
      models3d(model_cache_dir,
               {.dataset_origin = config.model_dataset_origin,
                .deadline = std::chrono::milliseconds(config.model_download_deadline_ms),
                .connect_timeout = std::chrono::milliseconds(config.model_download_connect_ms),
                .closing = closing.watch()},
               UsdConverter({.usd2obj = config.model_usd2obj_program,
                             .blender = config.model_blender_program,
                             .time_limit = std::chrono::milliseconds(config.model_convert_time_limit_ms),
                             .closing = closing.watch()})),
      backup(dir, library, lessons, assets, BackupLimits::from(config), closing.watch()),
      feedback(dir, command_log.dir(),
               {.production_base = config.feedback_base_url,
                .test_base = config.feedback_test_base_url,
                .send_timeout = std::chrono::milliseconds(config.feedback_send_timeout_ms),
                .max_answer_bytes = config.feedback_answer_max_bytes,
                .closing = closing.watch()}),
      updates(UpdateSettings::from_config(config, closing.watch()), dir,
              std::make_shared<PosixProcessLauncher>(closing.watch()),
              std::make_shared<XdgUrlOpener>(std::make_shared<PosixProcessLauncher>(closing.watch()),
                                             std::chrono::milliseconds(config.update_handover_wait_ms)),
              data_dir),
      installed(program_file_of(config.update_program_link), kAppVersion,
                PackageDatabase{config.update_package_query, config.update_package_database}, dir / kUpdatesFolder),
      library_("Thư viện đang bận, hãy thử lại", std::move(db)) {}

// When the folder check fails, the guard goes out of scope with the return, so the caller gets the
// error and the lock is free again.
Result<LibraryGuard> AppState::lock_library() {
  auto guard = library_.lock();
  if (!guard) return guard;
  // Checked once the lock is held, right before the holder's work.
  if (auto st = check_data_folder(); !st) return fail(st.error());
  return guard;
}

// Each step returns its error at once. `clock` must not be null, since it is read before the state
// is built. If the start-up lock fails, the finished state is destroyed on return, which lets go
// of the folder as well.
Result<std::unique_ptr<AppState>> AppState::create(const fs::path& data_dir, std::unique_ptr<SecretStore> secret_store,
                                                   std::shared_ptr<Clock> clock, const LibraryStartup& startup,
                                                   Config config, std::shared_ptr<FileDialogs> file_dialogs,
                                                   std::shared_ptr<OcrEngine> ocr_engine) {
  // Comes before the lock, so that a first start has a folder to take.
  if (auto made = create_private_folder(data_dir); !made) return fail(made.error());
  // Nothing in the folder is opened before it is ours: another process's
  // work in progress would look like leftovers to repair.
  auto folder_lock = DataFolderLock::take(data_dir, std::chrono::milliseconds(config.data_folder_wait_ms));
  if (!folder_lock) return fail(folder_lock.error());
  // The repairs that need no index, then the index (startup_repairs.h).
  const fs::path held_dir = folder_lock->held_path(data_dir);
  // The time passed here names a corrupt index that is set aside: at 1700000000000 it becomes
  // `index.corrupt-1700000000000.sqlite`.
  auto held = open_held_folder(*folder_lock, held_dir, data_dir, clock->wall_ms());
  if (!held) return fail(held.error());

  // The constructor is private, so `std::make_unique` cannot reach it. The lock, the configuration
  // and the index are moved in here; past this line they must be read through `state`.
  std::unique_ptr<AppState> state(new AppState(std::move(*folder_lock), std::move(config), data_dir, held_dir,
                                               held->access, std::move(secret_store), clock, std::move(held->db),
                                               std::move(file_dialogs), std::move(ocr_engine)));
  // An empty function, the default, means no repairs: the library lock is not taken at all.
  if (startup) {
    // Declared outside the block so that it outlives the guard.
    std::vector<RestoreLeftover> unfinished;
    {
      auto guard = state->lock_library();
      if (!guard) return fail(guard.error());
      // The first `*` takes the guard out of the result, the second takes the index out of the
      // guard.
      unfinished = startup(state->folder_lock_, *state, **guard, state->clock->wall_ms());
    }
    // The guard is gone by now, as the lock order demands: the command log's lock is not taken
    // inside the library lock.
    state->log_unfinished_restore(unfinished);
  }
  return state;
}

// Compares path text only, so the path need not exist. With `held_dir` /h and `data_dir` /d,
// /h/logs/app.log gives /d/logs/app.log, /h gives /d, and /x/y comes back unchanged because its
// relative form is ../x/y.
fs::path AppState::named_path(const fs::path& path) const {
  auto inside = path.lexically_relative(held_dir);
  if (inside.empty() || *inside.begin() == "..") return path;
  // The folder itself is handled apart, since joining "." would give /d/. instead of /d.
  return inside == "." ? data_dir : data_dir / inside;
}

void AppState::log_unfinished_restore(const std::vector<RestoreLeftover>& left) {
  for (const auto& leftover : left) {
    std::string kind;
    // The detail may be absent or hold something other than text; `kind` then stays empty and the
    // log line leaves that field out.
    if (auto it = leftover.error.detail.find("kind"); it != leftover.error.detail.end()) {
      if (const auto* text = std::get_if<std::string>(&it->second)) kind = *text;
    }
    command_log.log_unfinished_repair(clock->wall_ms(), "finish_interrupted_restore",
                                      error_code_name(leftover.error.code), kind,
                                      leftover.where.lexically_relative(held_dir).generic_string());
  }
}

}  // namespace vellora
