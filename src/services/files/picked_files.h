// Picked files: the native open and save dialogs behind a file kind, and the
// transfer of the chosen files' bytes through picked-file tokens, so the
// front end never holds a path.
//
// Promises:
//  - a dialog is shown only for one of the seven kinds, with exactly that
//    kind's one filter; a cancelled dialog issues no token;
//  - an opened file's extension is one of its kind's (ASCII case ignored),
//    and it is a file (links followed): a folder, a FIFO, a socket, a
//    device or a link loop is refused on the pick road as on the drop road,
//    and again by every command that later reads it through its token (it
//    may have been put there since), with the one answer of
//    open_regular_file: by its name, for good;
//  - a picked file is measured on disk before it is read, and one over the
//    cap is refused without being loaded;
//  - no lock is taken here beyond the token registry's own and that of the
//    dropped files (never held together, nor while a file is touched), and
//    the dialog is waited for without holding either;
//  - a dropped file is read only when the window saw it in the drag itself:
//    the page can ask for the files of the last drag, never name a path,
//    and they pass the same kind check and cap as a picked file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include <nlohmann/json.hpp>

#include "platform/file_dialogs.h"
#include "services/config/config.h"
#include "services/files/dialog_folders.h"
#include "services/files/file_tokens.h"
#include "util/breakable_mutex.h"

namespace vellora {

enum class FileDialogUse { Open, Save };

// The filter and title of a pick kind's dialog ("pdf", "png", "image",
// "video", "backup", "model3d", "presentation"), or E_INPUT "Loại tệp không
// được hỗ trợ".
Result<FileDialogFilter> file_dialog_filters(std::string_view kind, FileDialogUse use = FileDialogUse::Open);

// The suggestion for a save dialog: the nine characters that no file name
// may hold are dropped, the rest kept as typed, at most `max_chars`
// characters.
std::string sanitize_file_name(std::string_view text, std::size_t max_chars);

// The extension of a path's last component in ASCII lower case: nothing
// when the name has no dot but a leading one (or is ".."), or when it is
// not valid UTF-8; the empty text for a name that ends in a dot.
std::optional<std::string> picked_extension(const std::filesystem::path& path);

// A file's name as the teacher is shown it: "tệp" when it has none that is
// valid UTF-8.
std::string picked_display_name(const std::filesystem::path& path);

struct PickedFile {
  std::string token;
  std::string name;
  std::string ext;
  std::uint64_t size = 0;
};

nlohmann::ordered_json picked_file_to_json_value(const PickedFile& file);

// The files of a drop that passed a kind's checks, and how many did not,
// with their names.
struct DroppedFiles {
  std::vector<PickedFile> files;
  std::size_t refused = 0;
  std::vector<std::string> refused_names;
};

struct PickedContent {
  std::filesystem::path path;
  std::string bytes;
};

class PickedFiles {
 public:
  // `folders_file` keeps the folders the dialogs start in; until one has
  // been used they start in `start_folder`; with neither they start where
  // the toolkit chooses.
  PickedFiles(FileTokenRegistry& tokens, FileDialogs& dialogs, const Config& config,
              std::filesystem::path folders_file = {}, std::optional<std::filesystem::path> start_folder = {})
      : tokens_(tokens),
        dialogs_(dialogs),
        folders_(std::move(folders_file), std::move(start_folder)),
        max_read_bytes_(config.picked_read_max_bytes),
        name_max_chars_(config.suggested_name_max_chars) {}

  // The dialog steps: the chosen local path, nothing when cancelled, or the
  // refusal of the kind or of an answer that names no local file. Nothing
  // of these is a command's own work (no token, nothing to log).
  Result<std::optional<std::filesystem::path>> show_open(std::string_view kind);
  Result<std::optional<std::filesystem::path>> show_save(std::string_view kind, std::string_view default_name);

  // The work after the dialog: check and measure, then issue the token.
  Result<PickedFile> opened(const std::filesystem::path& path, std::string_view kind);
  Result<PickedFile> saved(const std::filesystem::path& path, std::string_view kind);

  // The whole file behind a reading token, refused with `too_large` when it
  // holds more than `max_bytes`.
  Result<PickedContent> read(std::string_view token, std::uint64_t max_bytes, const AppError& too_large);
  // The whole file behind a reading token, within the transfer cap.
  Result<std::string> read_picked(std::string_view token);
  // Uses the writing token up, then replaces the file atomically with the
  // body; a body the call could not give (JSON instead of raw bytes) fails
  // only after the token is used up, like any other failed write. A failed
  // write leaves no temporary file of its own beside the target.
  Status write_picked(std::string_view token, const Result<std::string_view>& body);

  // The local files of the drag that last came over the window, as the
  // window read them from the drag (a file manager's list of file URIs);
  // they replace those of any drag before.
  void offer_dropped(std::vector<std::filesystem::path> paths);
  // Those files, each checked like a file opened for `kind` and given a
  // reading token; a file named as a picture must also begin like one
  // (picture_check.h). The drag is forgotten, so each drop is taken once.
  Result<DroppedFiles> take_dropped(std::string_view kind);

 private:
  FileTokenRegistry& tokens_;
  FileDialogs& dialogs_;
  DialogFolders folders_;
  const std::uint64_t max_read_bytes_;
  const std::size_t name_max_chars_;
  BreakableMutex<std::vector<std::filesystem::path>> dropped_{"Tệp thả vào đang bận"};
};

}  // namespace vellora
