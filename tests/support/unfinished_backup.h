#pragma once

#include <filesystem>
#include <vector>

#include "services/backup/backup_service.h"
#include "util/new_file.h"

namespace vellora::test {

// The unfinished packages of an export to `target` in its folder now.
inline std::vector<std::filesystem::path> unfinished_backups(const std::filesystem::path& target) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
    if (is_new_file_name(entry.path().filename().string(), backup_temp_stem(target), kUnfinishedBackupSuffix))
      found.push_back(entry.path());
  }
  return found;
}

}  // namespace vellora::test
