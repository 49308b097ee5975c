// Where the program keeps its data on this machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vellora {

inline constexpr const char* kAppIdentifier = "net.ormivale.vellora.desktop";

// $XDG_DATA_HOME (or ~/.local/share) joined with the app identifier; nothing
// when neither XDG_DATA_HOME nor HOME gives an absolute folder.
std::optional<std::filesystem::path> default_data_dir();

// The teacher's documents folder, as the desktop names it: XDG_DOCUMENTS_DIR
// of user-dirs.dirs ($XDG_CONFIG_HOME, else ~/.config), when that folder
// exists; else the home folder. Nothing when HOME gives no absolute folder.
std::optional<std::filesystem::path> documents_dir();

// The documents folder that a user-dirs.dirs text names, with "$HOME" read as
// `home`; nothing when the text names none, or names the home folder itself
// (the desktop's way of saying there is no such folder).
std::optional<std::filesystem::path> documents_dir_in(std::string_view user_dirs, const std::filesystem::path& home);

}  // namespace vellora
