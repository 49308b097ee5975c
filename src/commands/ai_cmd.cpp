// `ai_ask` holds the library lock only for the consent read and the gate;
// its blocking job may run on after the command has answered (cancel or
// deadline), and its late result then reaches no one.
// The key commands take no lock of the application: the key store orders
// its own calls. Consent and the usage figures live in the index, so those
// commands wait for the library lock. `ai_cancel` only sets a flag and never
// fails once its argument is decoded.
#include "commands/ai_cmd.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "services/ai_limiter/ai_limiter.h"
#include "services/ai_limiter/consent.h"
#include "services/ai_proxy/ai_request.h"
#include "services/key_store/key_store.h"
#include "util/strict_json.h"

namespace vellora {

namespace {

IpcReply key_status_reply(const AiKeyStatus& status) { return IpcReply::json(serialize_ai_key_status(status)); }

// Where a question's blocking job leaves its result for the watch.
struct AiJobResult {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<AiAnswer>> result;

  void put(Result<AiAnswer> r) {
    std::lock_guard lock(mutex);
    result = std::move(r);
    done.notify_all();
  }
};

AppError ai_job_failed() { return app_error_new(ErrorCode::Io, "Luồng gọi AI bị dừng"); }

AiRequest decode_ai_ask(const CommandContext& ctx) {
  // A key given twice inside the request is refused, not resolved by order.
  auto strict = read_json(ctx.request.body, DuplicateKeys::Refuse);
  if (!strict) throw ArgsRefused("invalid args `req` for command `ai_ask`: " + strict.error().reason);
  Args args(ctx.name, ctx.request.body);
  auto value = args.required<nlohmann::json>("req");
  auto request = read_ai_request(value);
  if (!request) throw ArgsRefused("invalid args `req` for command `ai_ask`: " + request.error());
  return std::move(*request);
}

// Consent, gate and registration; their errors end the question with no
// log line and no registry entry.
Result<CancelFlag> admit_question(AppState& state, const AiRequest& request, bool& consent_ok) {
  std::int64_t now = state.clock->wall_ms();
  {
    auto db = state.lock_library();
    if (!db) return fail(db.error());
    auto consent = read_cloud_consent(**db);
    if (!consent) return fail(consent.error());
    consent_ok = *consent;
    // Without consent nothing is counted: the job refuses at once.
    if (consent_ok) {
      if (auto gate = state.ai_limiter.check(**db, now); !gate) return fail(gate.error());
    }
  }
  return state.ai_cancels.register_request(request.request_id);
}

Result<AiAnswer> watch_question(CommandContext& ctx, AiRequest request, bool consent_ok, const CancelFlag& flag) {
  AppState& state = ctx.state;
  auto job = std::make_shared<AiJobResult>();
  auto provider = request.provider;
  try {
    ctx.runtime.blocking.submit([job, &secrets = *state.secret_store, questions = state.ai_questions,
                                 request = std::move(request), consent_ok, flag] {
      try {
        AiRoutes routes{secrets, *questions.transport, questions.endpoints, *questions.cli_ask};
        job->put(ai_ask_blocking(consent_ok, routes, request, flag));
      } catch (const std::exception& e) {
        report_panic_info(panic_info(e.what(), e));
        job->put(fail(ai_job_failed()));
      }
    });
  } catch (const std::system_error&) {
    return fail(ai_job_failed());
  }

  const auto watch = state.ai_questions.watch_for(provider);
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    if (flag->load()) return fail(cancelled_error());
    if (std::chrono::steady_clock::now() - started > watch) {
      flag->exchange(true);
      return fail(AppError{ErrorCode::Timeout,
                           "AI không trả lời trong " + std::to_string(ai_provider_timeout(provider).count()) + " giây",
                           true,
                           {}});
    }
    std::unique_lock lock(job->mutex);
    if (job->done.wait_for(lock, std::chrono::milliseconds(50), [&] { return job->result.has_value(); }))
      return std::move(*job->result);
  }
}

IpcReply ai_ask(CommandContext& ctx) {
  auto request = decode_ai_ask(ctx);
  bool consent_ok = false;
  auto flag = admit_question(ctx.state, request, consent_ok);
  if (!flag) return IpcReply::error(flag.error());
  std::string request_id = request.request_id;
  auto outcome = watch_question(ctx, std::move(request), consent_ok, *flag);
  ctx.state.ai_cancels.remove(request_id);
  // The log line's time is that of this step only; the question's own time
  // is the answer's latencyMs.
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    if (!outcome) return fail(outcome.error());
    return IpcReply::json(serialize_ai_answer(*outcome));
  });
}

}  // namespace

void register_ai_commands(CommandTable& table) {
  table.add("ai_key_set", [](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    auto provider = args.required<std::string>("provider");
    auto key = args.required<std::string>("key");
    return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
      auto status = ai_key_set(*ctx.state.secret_store, provider, key);
      if (!status) return fail(status.error());
      return key_status_reply(*status);
    });
  });
  table.add("ai_key_status", [](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    auto provider = args.required<std::string>("provider");
    return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
      auto status = ai_key_status(*ctx.state.secret_store, provider);
      if (!status) return fail(status.error());
      return key_status_reply(*status);
    });
  });
  table.add("ai_key_delete", [](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    auto provider = args.required<std::string>("provider");
    return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
      if (auto removed = ai_key_delete(*ctx.state.secret_store, provider); !removed) return fail(removed.error());
      return IpcReply::json(nullptr);
    });
  });

  table.add("ai_consent_get", [](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
      auto granted = read_cloud_consent(*db);
      if (!granted) return fail(granted.error());
      return IpcReply::json(*granted);
    });
  });
  table.add("ai_consent_set", [](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    bool granted = args.required<bool>("granted");
    return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
      if (auto written = write_cloud_consent(*db, granted, ctx.state.clock->wall_ms()); !written)
        return fail(written.error());
      return IpcReply::json(granted);
    });
  });

  table.add("ai_quota_status", [](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    // The time is read before the lock is waited for, as the gate's is.
    std::int64_t now = ctx.state.clock->wall_ms();
    return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
      auto status = ctx.state.ai_limiter.read(*db, now);
      if (!status) return fail(status.error());
      return IpcReply::json(serialize_ai_quota_status(*status));
    });
  });

  table.add("ai_ask", [](CommandContext& ctx) { return ai_ask(ctx); });
  table.add("ai_cancel", [](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    auto request_id = args.required<std::string>("requestId");
    return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
      return IpcReply::json(ctx.state.ai_cancels.cancel(request_id));
    });
  });
}

}  // namespace vellora
