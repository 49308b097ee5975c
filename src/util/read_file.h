// Reading a whole file into memory in one allocation of its exact size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error/app_error.h"

namespace vellora {

// The file's bytes; failures through error_from_errno.
Result<std::string> read_file(const std::filesystem::path& path);

// The same, but nothing when the file holds more than `limit` bytes; a file
// whose size on disk is over the limit is not read at all.
Result<std::optional<std::string>> read_file_at_most(const std::filesystem::path& path, std::uint64_t limit);

// Reserves room for `size` bytes. A buffer of many megabytes comes fresh
// from the system each time, and faulting it in page by page costs more
// than filling it; such a buffer is asked for in huge pages where the system
// grants them.
void reserve_large(std::string& buffer, std::size_t size);

// The path names an existing regular file (links followed).
bool is_regular_file_at(const std::filesystem::path& path);

}  // namespace vellora
