// A field of this process's /proc/self/status, in KiB: its memory as the
// kernel counts it (VmRSS now, VmHWM the most resident, VmPeak the most
// mapped, VmSize mapped now).
#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace vellora::test {

inline long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
      return std::stol(line.substr(field.size() + 1));
  return -1;
}

}  // namespace vellora::test
