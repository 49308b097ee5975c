/*
 * Works out the application's data folder and the user's documents folder from environment
 * variables and the desktop's user-dirs.dirs file. The documents folder named there is taken only
 * if it exists; otherwise, or when the file cannot be read, the home folder stands in. Without an
 * absolute HOME there is no documents folder, though XDG_DATA_HOME alone is enough for the data
 * folder.
 */
#include "platform/known_folders.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "util/read_file.h"

namespace vellora {

namespace {

constexpr std::string_view kDocumentsKey = "XDG_DOCUMENTS_DIR";
constexpr std::uint64_t kMaxUserDirsBytes = 64 * 1024;

// An empty or relative value counts as unset, since it would otherwise depend on the working
// directory.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value && *value == '/') return std::filesystem::path(value);
  return std::nullopt;
}

// The quoted value of a `KEY="..."` line, its backslash escapes undone;
// nothing for a line of another key or of another shape.
std::optional<std::string> quoted_value(std::string_view line, std::string_view key) {
  auto skip_blanks = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip_blanks();
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  skip_blanks();
  // Demanding the equals sign here also turns away longer keys that merely begin with the wanted
  // one.
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') return value;
    // Steps over the backslash so the next character is taken as it is: an escaped quote joins the
    // value and does not end it.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<std::filesystem::path> default_data_dir() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / kAppIdentifier;
  if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / kAppIdentifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> documents_dir_in(std::string_view user_dirs, const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  while (!user_dirs.empty()) {
    auto end = user_dirs.find('\n');
    std::string_view line = user_dirs.substr(0, end);
    user_dirs.remove_prefix(end == std::string_view::npos ? user_dirs.size() : end + 1);
    auto value = quoted_value(line, kDocumentsKey);
    if (!value) continue;
    // A later line overrides an earlier one, as the desktop reads the file.
    if (value->starts_with("$HOME") && (value->size() == 5 || (*value)[5] == '/')) {
      // The slashes must go: joining home with "/Docs" would give "/Docs", as an absolute right
      // side replaces the left. "$HOME/Docs" thus becomes Docs below home, while a bare "$HOME"
      // clears an earlier find.
      std::string rest = value->substr(5);
      while (rest.starts_with('/')) rest.erase(0, 1);
      found = rest.empty() ? std::nullopt : std::optional(home / rest);
    } else if (value->starts_with('/')) {
      found = std::filesystem::path(*value);
    }
  }
  // Catches a home folder written out in full, which means no documents folder of its own, just
  // like a bare "$HOME".
  if (found && *found == home) return std::nullopt;
  return found;
}

std::optional<std::filesystem::path> documents_dir() {
  auto home = absolute_env("HOME");
  if (!home) return std::nullopt;
  auto config = absolute_env("XDG_CONFIG_HOME").value_or(*home / ".config");
  if (auto text = read_file_capped(config / "user-dirs.dirs", kMaxUserDirsBytes, app_error_input("too large"))) {
    std::error_code ec;
    if (auto named = documents_dir_in(*text, *home); named && std::filesystem::is_directory(*named, ec)) return named;
  }
  return home;
}

}  // namespace vellora
