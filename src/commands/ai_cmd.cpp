// The key commands take no lock of the application: the key store orders
// its own calls. Consent and the usage figures live in the index, so those
// commands wait for the library lock. `ai_cancel` only sets a flag and never
// fails once its argument is decoded.
#include "commands/ai_cmd.h"

#include "services/ai_limiter/ai_limiter.h"
#include "services/ai_limiter/consent.h"
#include "services/key_store/key_store.h"

namespace vellora {

namespace {

IpcReply key_status_reply(const AiKeyStatus& status) { return IpcReply::json(serialize_ai_key_status(status)); }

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

  table.add("ai_cancel", [](CommandContext& ctx) {
    Args args(ctx.name, ctx.request.body);
    auto request_id = args.required<std::string>("requestId");
    return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
      return IpcReply::json(ctx.state.ai_cancels.cancel(request_id));
    });
  });
}

}  // namespace vellora
