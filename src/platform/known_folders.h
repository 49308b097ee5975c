// Where the program keeps its data on this machine.
#pragma once

#include <filesystem>
#include <optional>

namespace vellora {

inline constexpr const char* kAppIdentifier = "net.ormivale.vellora.desktop";

// $XDG_DATA_HOME (or ~/.local/share) joined with the app identifier; nothing
// when neither XDG_DATA_HOME nor HOME gives an absolute folder.
std::optional<std::filesystem::path> default_data_dir();

}  // namespace vellora
