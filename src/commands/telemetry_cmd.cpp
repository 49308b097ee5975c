// The usage-event commands hold the library lock for their whole work, so an
// event's once-only check, prune and insert, and a status's switch and
// counts, are each read in one piece. The crash-summary commands take no
// lock: the summary file is replaced atomically and read whole.
#include "commands/telemetry_cmd.h"

#include "services/telemetry/crash_summary.h"
#include "services/telemetry/usage_events.h"

namespace vellora {

namespace {

// Shared by the status and switch commands, so turning events on or off answers with the same JSON
// shape as asking for the status.
IpcReply status_reply(const TelemetryStatus& status) { return IpcReply::json(telemetry_status_json(status)); }

IpcReply telemetry_track(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto event_name = args.required<std::string>("eventName");
  // Without a `payload` the event is stored with `{}`, so the service gets an object and not a
  // JSON null.
  auto payload = args.optional<nlohmann::json>("payload").value_or(nlohmann::json::object());
  // The body dereferences `db` unchecked and so relies on `LibraryAccess::Locked` to supply it;
  // the commands run with `None` leave the pointer unnamed.
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    auto stored = telemetry_track_event(*db, event_name, payload, ctx.state.clock->wall_ms());
    if (!stored) return fail(stored.error());
    return IpcReply::json(*stored);
  });
}

// The `_cmd` suffix keeps the handler apart from the service function it calls; the name in the
// command table goes without it.
IpcReply telemetry_status_cmd(CommandContext& ctx) {
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    auto status = telemetry_status(*db, ctx.state.held_dir);
    if (!status) return fail(status.error());
    return status_reply(*status);
  });
}

IpcReply telemetry_set_enabled_cmd(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto enabled = args.required<bool>("enabled");
  return run_logged(ctx, LibraryAccess::Locked, [&](IndexDb* db) -> Result<IpcReply> {
    // The service returns the status after the switch, so the reply comes from the same locked
    // call and needs no second query.
    auto status = telemetry_set_enabled(*db, ctx.state.held_dir, enabled, ctx.state.clock->wall_ms());
    if (!status) return fail(status.error());
    return status_reply(*status);
  });
}

IpcReply telemetry_record_error(CommandContext& ctx) {
  Args args(ctx.name, ctx.request.body);
  auto module = args.required<std::string>("module");
  auto code = args.required<std::string>("code");
  auto detail = args.required<std::string>("detail");
  // The strings are captured by reference: they live in this frame, so the body must run before
  // `run_logged` returns.
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    auto summary = telemetry_record_error_body(ctx.state.held_dir, module, code, detail, ctx.state.clock->wall_ms());
    if (!summary) return fail(summary.error());
    return IpcReply::json(crash_summary_json(*summary));
  });
}

IpcReply telemetry_clear_crash(CommandContext& ctx) {
  return run_logged(ctx, LibraryAccess::None, [&](IndexDb*) -> Result<IpcReply> {
    // A failed clear is answered as an error; success has no data to give and answers JSON null.
    if (auto cleared = last_crash_clear(ctx.state.held_dir); !cleared) return fail(cleared.error());
    return IpcReply::json(nullptr);
  });
}

}  // namespace

// The front end calls these strings, so renaming a handler is free, while renaming an entry breaks
// its callers.
void register_telemetry_commands(CommandTable& table) {
  table.add("telemetry_track", telemetry_track);
  table.add("telemetry_status", telemetry_status_cmd);
  table.add("telemetry_set_enabled", telemetry_set_enabled_cmd);
  table.add("telemetry_record_error", telemetry_record_error);
  table.add("telemetry_clear_crash", telemetry_clear_crash);
}

}  // namespace vellora
