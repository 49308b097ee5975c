// The journal of one swap of a lesson's files: what each file a swap
// replaces or moves held, kept as a hard link (a copy where the file system
// refuses links), so a swap whose index write fails can put every file back.
// Links take no room for the bytes, so a full disk refuses the swap before
// anything moves rather than halfway.
//
// The files alone tell a later start-up how far a swap got (see
// `LessonStore::settle_swap`): until the temporary file is renamed over
// current, every file the swap replaced is either still in place or a copy
// of current, and once it is, current holds bytes no ".undo" file has.
//
// Order, checked (a break is a panic): every file is kept before the swap's
// one `place`, and the file `place` replaces is among them; nothing is kept
// after it. A keep after the place would record the new bytes as the old,
// and an undo would then put back the swap it was to take away.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "error/app_error.h"

namespace vellora {

// Where the journal keeps what `path` held: "<path>.undo".
std::filesystem::path undo_path(const std::filesystem::path& path);

class SwapJournal {
 public:
  // Before `path` is replaced or moved away for the first time.
  Status keep(const std::filesystem::path& path);
  // The swap's last step: the temporary file becomes current.
  Status place(const std::filesystem::path& temporary, const std::filesystem::path& current);
  // Every kept file back in place, newest change first; a file that did
  // not exist is removed. Each is tried even when one before it fails, and
  // the first failure is answered, the ".undo" files it leaves kept. The
  // new current goes back to the temporary name before anything else: when
  // that fails, nothing else moves, and the folder holds the swap whole.
  Status undo();
  // The swap stands: the kept links go.
  void forget();

 private:
  struct Entry {
    std::filesystem::path path;
    bool existed;
  };
  struct Placed {
    std::filesystem::path temporary, current;
  };
  bool kept(const std::filesystem::path& path) const;
  std::vector<Entry> entries_;
  std::optional<Placed> placed_;
};

}  // namespace vellora
