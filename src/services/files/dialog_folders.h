// The folders the open and save dialogs start in: the folder of the file the
// teacher last chose for a kind, else the folder of the last file chosen for
// any kind, kept in one small JSON file of the data folder so a relaunch
// starts where the teacher left off; until a file has been chosen, the
// start folder given (the teacher's documents), never the folder the
// program happened to be started from.
//
// Promises:
//  - never fails its caller: an unreadable or broken file, or one that
//    cannot be written, only means the dialog starts in the toolkit's folder;
//  - a folder that no longer exists is never offered;
//  - the file is replaced whole; calls may come from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vellora {

class DialogFolders {
 public:
  // With an empty path nothing is remembered.
  explicit DialogFolders(std::filesystem::path file, std::optional<std::filesystem::path> start = {});

  std::optional<std::filesystem::path> folder_for(std::string_view kind) const;
  // Remembers the folder holding `chosen`, the file picked for `kind`.
  void remember(std::string_view kind, const std::filesystem::path& chosen);

 private:
  void load();
  void store() const;

  const std::filesystem::path file_;
  const std::optional<std::filesystem::path> start_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> by_kind_;
  std::string last_;
};

}  // namespace vellora
