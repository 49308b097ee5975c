#include "util/panic.h"

#include <mutex>

namespace vellora {

namespace {
std::mutex hook_mutex;
PanicHook current_hook;
}  // namespace

void panic(const std::string& message) { throw Panic(message); }

PanicHook set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex);
  auto previous = std::move(current_hook);
  current_hook = std::move(hook);
  return previous;
}

void report_panic(const std::string& message) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = current_hook;
  }
  if (hook) hook(message);
}

}  // namespace vellora
