// Reading a whole file into memory in one allocation of its exact size.
#pragma once

#include <filesystem>
#include <string>

#include "error/app_error.h"

namespace vellora {

// The file's bytes; failures through error_from_errno.
Result<std::string> read_file(const std::filesystem::path& path);

// The path names an existing regular file (links followed).
bool is_regular_file_at(const std::filesystem::path& path);

}  // namespace vellora
