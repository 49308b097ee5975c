/*
 * Turns the process's recorded arguments into an argv array for execv; what follows that call runs
 * only on failure.
 */
#include "platform/program_restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "util/read_file.h"

namespace vellora {

namespace {

constexpr int kExitRestartFailed = 70;  // EX_SOFTWARE
constexpr std::uint64_t kCommandLineMaxBytes = 1 << 20;

}  // namespace

int exec_program_again(const std::filesystem::path& program) {
  auto line = read_file_capped("/proc/self/cmdline", kCommandLineMaxBytes, AppError{});
  std::vector<std::string> args;
  if (line) {
    // NUL-ended arguments.
    for (std::size_t start = 0; start < line->size();) {
      // Empty arguments survive and the last NUL adds none: "a\0\0b\0" gives "a", "" and "b".
      std::size_t end = line->find('\0', start);
      if (end == std::string::npos) end = line->size();
      args.emplace_back(line->substr(start, end - start));
      start = end + 1;
    }
  }
  // With nothing read, front() below still needs an element to overwrite.
  if (args.empty()) args.emplace_back();
  args.front() = program.string();
  std::vector<char*> argv;
  // These pointers reach into args, which must stay unchanged until execv.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // A successful execv discards output still buffered here.
  std::cout.flush();
  std::cerr.flush();
  ::execv(program.c_str(), argv.data());
  // Saved before the output below can change errno.
  const int error = errno;
  std::cerr << "vellora: could not start " << program << " again: " << std::strerror(error) << std::endl;
  return kExitRestartFailed;
}

}  // namespace vellora
