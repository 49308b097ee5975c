// Durable atomic replacement of a file: the bytes go to a temporary file
// beside the target ("<name>.<ext>.tmp", or "<name>.bin.tmp" without an
// extension), which is flushed to the device, renamed over the target, and
// then the folder itself is flushed so the rename survives a power cut.
// After a failure the target is unchanged; the temporary file may remain.
#pragma once

#include <filesystem>
#include <string_view>

#include "error/app_error.h"

namespace vellora {

Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Creates or empties `path`, writes the bytes and flushes them to the device;
// the step before the rename, for writers that must act between the two.
Status write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Flushes a folder's entries (renames, creations) to the device.
Status sync_directory(const std::filesystem::path& dir);

}  // namespace vellora
