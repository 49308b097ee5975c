// Durable atomic replacement of a file: the bytes go to a new file beside
// the target ("<name>.XXXXXX.tmp": six random letters or digits, made
// exclusively and never through a link, as NewFile makes it), which is
// flushed to the device, renamed over the target, and then the folder
// itself is flushed so the rename survives a power cut. After a failure the
// target is unchanged and the new file is gone again.
//
// Nothing that stands at the target or at any other name is opened: a FIFO
// or a socket there never holds a write, and a link there is replaced, its
// far end left as it was. A folder at the target cannot be replaced and is
// refused by name (`not_a_file`), not retryable. Leftovers of writers that
// were killed are taken away by the first write into their folder in a
// process: in Vellora's own folders whatever they were writing, in a place
// the teacher picked only those under the target's own temporary names. A
// temporary file that a writer in another live process holds locked (as
// every writer here holds its own until the rename) is kept.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "error/app_error.h"

namespace vellora {

// In Vellora's own data folder, which only its user can enter (0700), the
// file is the user's alone (0600). `before_rename`, when given, is asked once
// the bytes are flushed: when it fails, the new file is removed and its
// failure returned, and the target is not touched.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         const std::function<Status()>& before_rename = {});

// A temporary name beside `target` ("<name>.<ext>.tmp", or "<name>.bin.tmp"
// without an extension), for a link() that stages a file before a rename:
// a link never opens or writes what stands at its name.
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// The same replacement for a place the teacher picked, in a folder another
// account may write to: the file gets the mode of any file the teacher
// makes (0644 before the umask).
Status write_file_atomic_fresh_temp(const std::filesystem::path& target, std::string_view bytes);

// Puts a new file at `path` holding the bytes, flushed to the device, in the
// same way (written under a fresh name and renamed to `path`) but without
// the folder's flush: the step before a later rename, for writers that must
// act between the two.
Status write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Takes away what killed writers left in `folder`, one of Vellora's own,
// whatever they were writing: the clean-up the first write into that folder
// makes, done once in the process, for a caller that comes to the folder
// and may write nothing there (a lesson opened, a picture already stored).
void remove_leftovers_once(const std::filesystem::path& folder);

// Flushes a folder's entries (renames, creations) to the device.
Status sync_directory(const std::filesystem::path& dir);

// Flushes everything written to the file system that holds `path`: one
// flush for many files that are written first and made visible only after
// it (a flush per file costs a device round trip each).
Status sync_file_system(const std::filesystem::path& path);

// A new file written in pieces and closed without a flush, for writers that
// flush many files at once with sync_file_system. Creating it fails when
// the name is taken (EEXIST through error_from_errno).
class FileWriter {
 public:
  static Result<FileWriter> create(const std::filesystem::path& path);
  FileWriter(FileWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter();

  Status write(std::string_view bytes);
  // Closing can report a delayed write error; it is not lost.
  Status close();

 private:
  explicit FileWriter(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace vellora
