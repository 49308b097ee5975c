/*
 * Raises panics as exceptions and hands reports of caught ones to a single process-wide hook, kept
 * under a mutex so that it can be replaced while other threads report.
 */
#include "util/panic.h"

#include <mutex>

namespace vellora {

namespace {
std::mutex hook_mutex;
PanicHook current_hook;

PanicInfo info_at(std::string message, const std::source_location& where) {
  return PanicInfo{std::move(message), where.file_name(), static_cast<std::uint32_t>(where.line())};
}
}  // namespace

void panic(const std::string& message, std::source_location where) { throw Panic(message, where); }

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex);
  auto previous = std::move(current_hook);
  current_hook = std::move(hook);
  return previous;
}

void report_panic_info(const PanicInfo& info) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex);
    // The hook is copied under the lock and called after its release: a hook that itself reports
    // or calls set_panic_hook would otherwise lock hook_mutex twice on one thread.
    hook = current_hook;
  }
  if (hook) hook(info);
}

void report_panic(const std::string& message, std::source_location where) {
  report_panic_info(info_at(message, where));
}

PanicInfo panic_info(const std::string& message, const std::exception& e, std::source_location where) {
  if (const auto* p = dynamic_cast<const Panic*>(&e)) return info_at(message, p->where());
  return info_at(message, where);
}

}  // namespace vellora
