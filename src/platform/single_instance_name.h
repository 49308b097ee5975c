// The name that one running program claims for its data folder.
#pragma once

#include <filesystem>
#include <string>

namespace vellora {

// "net.ormivale.vellora.desktop/" and 32 hexadecimal digits of the SHA-256
// of the folder's path with every link resolved, so that every way of
// naming one folder (a linked XDG_DATA_HOME, "..", a relative path) gives
// one name. Parts of the path that do not exist yet are taken as written.
std::string single_instance_name(const std::filesystem::path& data_dir);

}  // namespace vellora
