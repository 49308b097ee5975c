#include "platform/known_folders.h"

#include <cstdlib>

namespace vellora {

std::optional<std::filesystem::path> default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / kAppIdentifier;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
  return std::nullopt;
}

}  // namespace vellora
