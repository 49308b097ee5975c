// libFuzzer target: any bytes as a command's arguments. The decoder either
// refuses them with ArgsRefused or gives an object whose every member reads
// back as each argument kind, or is refused as that kind, and writes out
// again; never a crash, however deep or damaged the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    vellora::Args args("fuzz_command", body);
    for (const auto& [key, value] : args.object().items()) {
      try {
        (void)args.optional<bool>(key);
      } catch (const vellora::ArgsRefused&) {
      }
      try {
        (void)args.optional<std::int64_t>(key);
      } catch (const vellora::ArgsRefused&) {
      }
      try {
        (void)args.optional<double>(key);
      } catch (const vellora::ArgsRefused&) {
      }
      try {
        (void)args.optional<std::string>(key);
      } catch (const vellora::ArgsRefused&) {
      }
      auto copy = args.optional<nlohmann::json>(key);
      if (copy && *copy != value) __builtin_trap();
    }
    (void)args.object().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const vellora::ArgsRefused&) {
  }
  return 0;
}
