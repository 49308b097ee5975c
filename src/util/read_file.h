// Reading a whole file into memory in one allocation of its exact size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "error/app_error.h"

namespace vellora {

// The file's bytes; failures through error_from_errno.
Result<std::string> read_file(const std::filesystem::path& path);

// As read_file, but a file of more than `max_bytes` is refused with
// `too_large`: on the size the file system reports, before a byte is read,
// and again should the file grow while it is read.
Result<std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t max_bytes,
                                     const AppError& too_large);

// Reserves room for `size` bytes. A buffer of many megabytes comes fresh
// from the system each time, and faulting it in page by page costs more
// than filling it; such a buffer is asked for in huge pages where the system
// grants them.
void reserve_large(std::string& buffer, std::size_t size);

// The path names an existing regular file (links followed).
bool is_regular_file_at(const std::filesystem::path& path);

}  // namespace vellora
