// Durable atomic replacement of a file: the bytes go to a temporary file
// beside the target ("<name>.<ext>.tmp", or "<name>.bin.tmp" without an
// extension), which is flushed to the device, renamed over the target, and
// then the folder itself is flushed so the rename survives a power cut.
// After a failure the target is unchanged; the temporary file may remain.
//
// These fixed temporary names are for Vellora's own data folder, which only
// its user can enter (0700): files made there are the user's alone (0600).
// A link at a temporary name there can only be the user's own, and is
// followed (the tests put /dev/full there to stand for a full disk). A
// folder Vellora does not own takes `write_file_atomic_fresh_temp`.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "error/app_error.h"

namespace vellora {

// `before_rename`, when given, is asked once the bytes are flushed: when it
// fails, the temporary file is removed and its failure returned, and the
// target is not touched.
Status write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                         const std::function<Status()>& before_rename = {});

std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// The same replacement for a place the teacher picked, in a folder another
// account may write to: the temporary file is a NewFile ("<name>.XXXXXX.tmp",
// created exclusively, never through a link, 0644 before the umask), so
// nothing that sits beside the target is opened or replaced, and it is
// taken away again when the write fails. A link at the target itself is
// replaced by the file; what it pointed at keeps its bytes.
Status write_file_atomic_fresh_temp(const std::filesystem::path& target, std::string_view bytes);

// Creates or empties `path`, writes the bytes and flushes them to the device;
// the step before the rename, for writers that must act between the two.
Status write_file_synced(const std::filesystem::path& path, std::string_view bytes);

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
