// The lesson file store: one folder per lesson under "<data>/lessons/<id>"
// holding "lesson.json" (current), "lesson.prev.json" (the save before it),
// the save in progress "lesson.json.tmp", the version-1 backup
// "lesson.v1.bak.json", a set-aside "lesson.corrupt.json" and "assets";
// while a save or restore swaps files, "<name>.undo" keeps what each file
// it replaces held.
//
// Promises:
//  - every id passes validate_id before any path is built;
//  - a save never changes current before its last rename: the new text is
//    written to the temporary file and flushed first, the old current (when
//    usable) becomes previous, then the temporary file replaces current and
//    the folder is flushed. After a crash at any moment, current or, when it
//    is missing, the temporary file or previous holds one of the last two
//    complete saves, and once `settle_swap` has run previous holds the one
//    before current, never current itself;
//  - previous always holds a complete, usable document;
//  - a save or restore that fails leaves every file as it found it (a
//    leftover temporary file aside): whatever must be written is written
//    before any file moves, and a swap whose `confirm` step fails is put
//    back from the ".undo" links it kept. When putting back fails too, the
//    call says so ("rollbackFailed" in its error's detail) and leaves what
//    it could not put back, with its ".undo" files, for `settle_swap`;
//  - a folder flush that fails after a swap's rename, or after an open's
//    rename of the temporary file, fails that call;
//  - no repair removes a file that holds bytes found nowhere else in the
//    folder, except ".undo" copies of what a swap that stands replaced and
//    the temporary file of a save that never got through, once current
//    opens; a lesson folder is removed only on request (`remove`) or when
//    it holds no file at all;
//  - a saved text is stored byte for byte and parsed once; texts the store
//    produces itself are canonical (compact, members in name order);
//  - the store knows nothing of the index.
//
// Threads: a save reads its text on up to three threads beside the caller's
// and an open checksums beside its parse, each joined before the call
// returns, whichever way it returns; where no thread can be started the
// caller's own thread does the work.
//
// Locks: saves and restores take the store's own save lock (broken by a
// panic: E_BUSY "Đang lưu sổ khác"); the order of every lock is stated in
// AppState's header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <time.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "services/assets/asset_store.h"
#include "services/config/config.h"
#include "services/document/lesson_document.h"
#include "util/breakable_mutex.h"

namespace vellora {

// How an open hands over the document's text.
struct OpenedTextForm {
  // The canonical text as one quoted JSON string after `lead` (see
  // CanonicalTextForm::Quoted), for a reply that carries it as a member.
  // A version-1 document, upgraded from a tree, is always handed over plain.
  bool quoted = false;
  std::string_view lead;
};

struct OpenedLessonFile {
  std::optional<std::uint64_t> migrated_from;
  std::string json;
  bool json_quoted = false;  // `json` is in the quoted form asked for
  std::vector<std::string> student_names;
  std::optional<std::string> recovered_from;  // "tmp" or "prev"
  // Embedded content of a version-1 document left out: what cannot be
  // decoded, and pictures the picture check refuses.
  std::uint64_t dropped_assets = 0;
  bool needs_save = false;
  LessonScan scan;  // what `json` holds, for the library row
  // SHA-256 of the bytes that "lesson.json" now holds; empty when the
  // document still has to be saved (`needs_save`).
  std::string checksum_sha256;
};

struct SavedLessonFile {
  std::string checksum_sha256;
  LessonScan scan;  // what the saved text holds
};

struct LessonVersionInfo {
  std::int64_t updated_at_ms = 0;
  std::int64_t page_count = 1;
  std::int64_t stroke_count = 0;
  std::uint64_t size_bytes = 0;
  std::string checksum_sha256;
};

struct LessonHistory {
  std::optional<LessonVersionInfo> current;
  std::optional<LessonVersionInfo> previous;
  bool has_v1_backup = false;
};

// What a caller does around the moment a save or a restore puts its files
// in place. `prepare` runs once the new text is durable and before any file
// moves; its failure ends the call with nothing moved. `confirm` runs once
// the files are in place, with what the new current file holds; its failure
// puts every file back as it was and ends the call with that failure. A
// missing step counts as success.
struct LessonSwapSteps {
  std::function<Status()> prepare;
  std::function<Status(const LessonScan& scan, const std::string& checksum)> confirm;
};

Result<std::filesystem::path> lesson_file_path(const std::filesystem::path& data_dir, std::string_view id);
// The current file "lesson.json" of a lesson folder.
std::filesystem::path lesson_current_path(const std::filesystem::path& lesson_dir);
std::optional<LessonVersionInfo> summarize_lesson_file(const std::filesystem::path& path, std::string_view id);

class LessonStore {
 public:
  // `assets` takes the pictures a version-1 document carried inline.
  LessonStore(std::filesystem::path data_dir, AssetStore& assets, const Config& config);
  LessonStore(const LessonStore&) = delete;
  LessonStore& operator=(const LessonStore&) = delete;

  // "<data>/lessons/<id>", once the id passes validate_id, and once the
  // folder, where it exists, can be looked into. Every command that reads
  // or writes a lesson's files comes here first, so a folder that cannot
  // be (no permission, a file where the folder must be) gets one answer
  // from all of them, naming the folder; a missing one is no failure.
  Result<std::filesystem::path> lesson_dir(std::string_view id) const;

  Result<OpenedLessonFile> open(std::string_view id, OpenedTextForm form = {});
  // The SHA-256 of the text, as 64 lower-case hexadecimal digits.
  Result<std::string> save(std::string_view id, std::string_view text);
  // The same save, also giving what the text holds.
  Result<SavedLessonFile> save_scanned(std::string_view id, std::string_view text, const LessonSwapSteps& steps = {});
  // Writes the current file of a lesson that is not in the library yet into
  // `dir`, a folder that the caller moves to the lesson's place later, and
  // gives the text's SHA-256. The caller read the text on its way here, and
  // `scan` is what it holds: the text gets a save's checks without being
  // read again, but no flush (the caller flushes everything it stages at
  // once) and no save lock (no other save knows the folder).
  Result<std::string> stage_new(const std::filesystem::path& dir, std::string_view id, std::string_view text,
                                const LessonScan& scan) const;
  // The checks stage_new makes before it writes anything. A caller that
  // has already had `scan.validate_v2()` pass says so, and the check is not
  // made again: it reads the whole scan and gives the same answer.
  enum class ScanValidated { No, Yes };
  Status check_new(std::string_view id, std::string_view text, const LessonScan& scan,
                   ScanValidated validated = ScanValidated::No) const;
  // stage_new's writing alone, for a caller whose text has passed check_new.
  Result<std::string> stage_checked(const std::filesystem::path& dir, std::string_view text) const;
  Result<std::string> restore_previous(std::string_view id, const LessonSwapSteps& steps = {});
  // Settles a folder after a save or restore that a crash (or a failed
  // rollback) cut off, judging from the files alone how far its swap got:
  // a swap cut before its last rename is put back from its ".undo" files,
  // a swap that got through has them dropped, and a leftover temporary
  // file is dropped once current holds a usable lesson. Cheap when there
  // is nothing to settle. Fails when something could not be put back; the
  // files for a later attempt are then kept.
  Status settle_swap(std::string_view id);
  Result<LessonHistory> history(std::string_view id) const;
  // The lesson folders present, by id.
  std::vector<std::string> list_ids() const;
  // Removes the lesson's folder; a missing folder is no failure.
  Status remove(std::string_view id);
  // Removes the lesson's folder when it holds no file at all, in any folder
  // inside it (what an interrupted first write can leave); a folder that
  // holds anything else, a picture or a damaged document, stays as it is.
  // True when the folder is gone.
  bool remove_if_empty(std::string_view id);

 private:
  friend struct LessonStoreTestAccess;
  // The size and checksum of the text each save last put in place as a
  // lesson's current file, by path; that text was checked usable for its id
  // before it was written. A current file that still holds exactly those
  // bytes need not be parsed again to be kept as the previous one, which
  // would cost as much as checking the new text. While the file is still the
  // one the save wrote (same device, inode, size and modification time) it
  // need not even be read; the time tells only once the clock has moved past
  // it (`settled`), since a write within the same tick keeps it.
  struct SavedCurrent {
    std::size_t size;
    std::string checksum;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    bool settled = false;
  };
  using SavedCurrents = std::map<std::string, SavedCurrent>;
  static SavedCurrent saved_current(std::size_t size, const std::string& checksum, const struct stat& written);
  static bool unchanged_since_saved(const SavedCurrent& saved, const struct stat& st);

  // A save's checks of a text, in the order their failures are answered:
  // its size, JSON, version 2, the id inside. `scan` receives what it holds.
  Status check_text(std::string_view id, std::string_view text, LessonScan& scan) const;
  // The checks after the parse, on what a text was read to hold.
  static Status check_scanned(std::string_view id, const LessonScan& scan);
  // The first of the checks, which refuses a text before anything else is
  // done with it.
  Status check_size(std::string_view text) const;

  const std::filesystem::path data_dir_;
  AssetStore& assets_;
  const std::size_t max_bytes_;
  // The save lock: saves and restores of this store, one at a time.
  BreakableMutex<SavedCurrents> saved_currents_{"Đang lưu sổ khác"};
};

nlohmann::ordered_json lesson_version_info_json(const LessonVersionInfo& info);
nlohmann::ordered_json lesson_history_json(const LessonHistory& history);

}  // namespace vellora
