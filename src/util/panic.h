// Panics: failures of a broken invariant. A panic throws `Panic`; every
// BreakableMutex guard it unwinds through marks its lock broken, and the
// command frame catches it, reports it through the crash hook and answers
// the call, so the process never aborts for it.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace vellora {

class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void panic(const std::string& message);

// The crash hook receives the panic text. Installed once by start-up; the
// previous hook is returned so a new one can chain to it.
using PanicHook = std::function<void(const std::string& message)>;
PanicHook set_panic_hook(PanicHook hook);

// Reports a caught panic (or any escaped exception) to the current hook.
void report_panic(const std::string& message);

}  // namespace vellora
