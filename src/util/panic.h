// Panics: failures of a broken invariant. A panic throws `Panic`; every
// BreakableMutex guard it unwinds through marks its lock broken, and the
// command frame catches it, reports it through the crash hook and answers
// the call, so the process never aborts for it.
#pragma once

#include <cstdint>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace vellora {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message, std::source_location where = std::source_location::current())
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic(const std::string& message, std::source_location where = std::source_location::current());

// What the crash hook is told: the panic text and the source position that
// raised it. Converts to the text, so hooks that only want the text can take
// a `const std::string&`.
struct PanicInfo {
  std::string message;
  std::string file;
  std::uint32_t line = 0;
  operator const std::string&() const { return message; }
};

// Installed once by start-up; the previous hook is returned so a new one can
// chain to it.
using PanicHook = std::function<void(const PanicInfo& info)>;
PanicHook set_panic_hook(PanicHook hook);

// Reports a caught panic to the current hook. Without a position of its own
// the report names the place that caught it.
void report_panic(const std::string& message, std::source_location where = std::source_location::current());
void report_panic_info(const PanicInfo& info);

// The report for an exception caught at `where`: a Panic keeps the position
// that raised it.
PanicInfo panic_info(const std::string& message, const std::exception& e,
                     std::source_location where = std::source_location::current());

}  // namespace vellora
