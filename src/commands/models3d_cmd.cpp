// A download or a conversion runs as a blocking job the command waits for,
// once every argument has been judged;
// it cannot be cancelled, and its files stay in the cache whatever the
// command does next. The two model commands log only once they hold an OBJ
// file, and their time is that of storing it. What went wrong in a download
// is not the user's to read, so its text is dropped for one fixed error; a
// picked file's conversion says what its converter did (or how to install
// one, or which file or folder failed), since that is what the teacher can
// act on.
#include "commands/models3d_cmd.h"

#include <chrono>
#include <filesystem>
#include <functional>

#include "services/assets/asset_store.h"
#include "services/lesson_store/lesson_store.h"
#include "services/models3d/model_cache.h"
#include "services/models3d/model_names.h"
#include "util/read_file.h"

namespace vellora {

namespace {

// Reads the OBJ (measured first: the asset store would refuse anything over
// its cap anyway, so a huge file is not loaded to learn that) and stores it
// as an asset of the lesson; the log line covers only this step.
IpcReply store_model_asset(CommandContext& ctx, std::string_view lesson_id, const std::filesystem::path& obj) {
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto& assets = ctx.state.assets;
    // The cache file itself, never what a link put in its place names.
    auto bytes = read_file_capped(obj, assets.max_bytes(), assets.too_large(), FinalLink::Refuse);
    if (!bytes) {
      // A model too large to store never will be: keeping it would only
      // take the teacher's disk.
      std::error_code ec;
      if (bytes.error().code == ErrorCode::TooLarge) std::filesystem::remove(obj, ec);
      return fail(bytes.error());
    }
    auto lesson_dir = ctx.state.lessons.lesson_dir(lesson_id);
    if (!lesson_dir) return fail(lesson_dir.error());
    auto ref = assets.put(*lesson_dir, *bytes, "obj");
    if (!ref) return fail(ref.error());
    return IpcReply::json(asset_ref_to_json_value(*ref));
  });
}

// Runs `job` on the blocking pool: the OBJ's path, or the job's failure as
// `to_error` makes it.
template <class Failure>
Result<std::filesystem::path> model_job(CommandContext& ctx, std::function<std::expected<std::string, Failure>()> job,
                                        const std::function<AppError(const Failure&)>& to_error,
                                        const std::string& crash_message) {
  // The cache is in the data folder: nothing is fetched for a folder that
  // is no longer this process's.
  if (auto st = ctx.state.check_data_folder(); !st) return fail(st.error());
  std::filesystem::path obj;
  auto done = run_blocking(
      ctx,
      [&]() -> Result<IpcReply> {
        auto path = job();
        if (!path) return fail(named_error(ctx.state, to_error(path.error())));
        obj = std::move(*path);
        return IpcReply{};
      },
      crash_message);
  if (!done) return fail(done.error());
  return obj;
}

// A converter that ran and failed, or none installed, is told as it
// happened: the message names what each converter did, and the code follows
// the last one (its time limit a time-out, the closing an I/O stop). The
// picked file gone or the cache folder refused is not the converters' doing,
// and its message names the file or folder to look at.
AppError local_convert_error(const LocalModelFailure& failure) {
  if (failure.unreadable) return *failure.unreadable;
  if (!failure.conversion) return app_error_new(ErrorCode::Unsupported, failure.message);
  const ConvertError& conversion = *failure.conversion;
  AppError error = app_error_new(ErrorCode::Unsupported, failure.message);
  switch (conversion.last()) {
    case ConvertFailure::NoConverter: return error;
    case ConvertFailure::TimedOut:
      error = with_detail_number(app_error_new(ErrorCode::Timeout, failure.message), "timeoutSec",
                                 static_cast<double>(conversion.time_limit.count()) / 1000.0);
      break;
    case ConvertFailure::Stopped: error = app_error_new(ErrorCode::Io, failure.message); break;
    case ConvertFailure::Failed:
    case ConvertFailure::NoOutput:
    case ConvertFailure::NotAFile: break;
  }
  return with_detail_str(std::move(error), "converter", conversion.attempts.back().converter);
}

IpcReply nvidia_list_cached(CommandContext& ctx) {
  return run_logged(ctx, LibraryAccess::None,
                    [&](IndexDb*) -> Result<IpcReply> { return IpcReply::json(ctx.state.models3d.list_cached()); });
}

IpcReply nvidia_fetch(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto lesson_id = args.required<std::string>("lessonId");
  auto asset_id = args.required<std::string>("assetId");
  if (auto refused = validate_model_id(asset_id)) return IpcReply::error(app_error_input(*refused));
  // Every argument is judged before the network is, so a refusal costs
  // nothing and leaves nothing behind.
  if (auto lesson_dir = ctx.state.lessons.lesson_dir(lesson_id); !lesson_dir)
    return IpcReply::error(lesson_dir.error());
  auto obj = model_job<std::string>(
      ctx, [&] { return ctx.state.models3d.fetch_model(asset_id); },
      [](const std::string&) {
        return app_error_new(ErrorCode::Network, "Không tải hoặc chuyển đổi được mô hình NVIDIA");
      },
      "Luồng tải mô hình NVIDIA bị dừng");
  if (!obj) return IpcReply::error(obj.error());
  return store_model_asset(ctx, lesson_id, *obj);
}

IpcReply nvidia_convert_picked(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto lesson_id = args.required<std::string>("lessonId");
  auto token = args.required<std::string>("token");
  if (auto lesson_dir = ctx.state.lessons.lesson_dir(lesson_id); !lesson_dir)
    return IpcReply::error(lesson_dir.error());
  auto picked = ctx.state.file_tokens.take_file_token(token, false);
  if (!picked) return IpcReply::error(picked.error());
  auto obj = model_job<LocalModelFailure>(
      ctx, [&] { return ctx.state.models3d.convert_local_usd(*picked); }, local_convert_error,
      "Luồng chuyển đổi USD bị dừng");
  if (!obj) return IpcReply::error(obj.error());
  return store_model_asset(ctx, lesson_id, *obj);
}

}  // namespace

void register_models3d_commands(CommandTable& table) {
  table.add("nvidia_list_cached", nvidia_list_cached);
  table.add("nvidia_fetch", nvidia_fetch);
  table.add("nvidia_convert_picked", nvidia_convert_picked);
}

}  // namespace vellora
