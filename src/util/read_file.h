// Reading a whole file into memory in one allocation of its exact size, and
// opening a picked or stored file for reading without ever waiting on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "error/app_error.h"
#include "util/unique_fd.h"

namespace vellora {

// Whether the last component of a path may be a link to the file meant: a
// reader of a file this program made itself refuses one, so that no link
// put there makes some other file of the user's the content.
enum class FinalLink { Follow, Refuse };

struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;  // as the file system reports it at the open
};

// Opens a regular file for reading. A FIFO without a writer, a device or a
// socket would hold a plain open, or the first read, for as long as the
// other side likes; so the file is opened without blocking, what was opened
// is judged on that descriptor (a name swapped meanwhile cannot slip
// through), and reads on it then block as usual. Every reader of a file
// named from outside or kept in the data folder opens it here, so each
// gives the same answers:
//  - anything that is not a regular file (links followed): a folder, a
//    FIFO, a socket, a device, a link loop, or a link where links are
//    refused, is `not_a_file`: trying again changes nothing;
//  - a name that leads to nothing (a link whose target is gone too) is a
//    file not found, by its name;
//  - every other failure goes through error_from_errno.
Result<OpenedFile> open_regular_file(const std::filesystem::path& path, FinalLink link = FinalLink::Follow);

// Whether `path` can be opened as open_regular_file opens it, with its
// answer when not: for a reader that hands the path on (a converter run
// on it) rather than reading it here.
Status check_regular_file(const std::filesystem::path& path);

// A file's name as the teacher is shown it: its last component, or "tệp"
// when it has none that is valid UTF-8. Never the folders above it.
std::string shown_file_name(const std::filesystem::path& path);

// The refusal of a name that holds no file to read, by that name: E_INPUT,
// not retryable, detail "name" and the "kind" of what stands there.
AppError not_a_file(const std::filesystem::path& path, IoKind kind);

// The file's bytes, opened by open_regular_file, with its answers.
Result<std::string> read_file(const std::filesystem::path& path, FinalLink link = FinalLink::Follow);

// As read_file, but a file of more than `max_bytes` is refused with
// `too_large`: on the size the file system reports, before a byte is read,
// and again should the file grow while it is read.
Result<std::string> read_file_capped(const std::filesystem::path& path, std::uint64_t max_bytes,
                                     const AppError& too_large, FinalLink link = FinalLink::Follow);

// At most the first `max_bytes` of the file, opened by open_regular_file:
// what a reader needs to tell what kind of file it is.
Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t max_bytes);

struct FilePart {
  std::string bytes;
  std::uint64_t file_size = 0;  // the whole file's, as the file system reports it at the open
};

// At most `max_bytes` of the file from `offset` on (none past its end),
// opened by open_regular_file, with the whole file's size: a reader of parts
// knows from its first part where the file ends.
Result<FilePart> read_file_part(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t max_bytes,
                                FinalLink link = FinalLink::Follow);

// Reserves room for `size` bytes. A buffer of many megabytes comes fresh
// from the system each time, and faulting it in page by page costs more
// than filling it; such a buffer is asked for in huge pages where the system
// grants them.
void reserve_large(std::string& buffer, std::size_t size);

// The path names an existing regular file (links followed).
bool is_regular_file_at(const std::filesystem::path& path);

}  // namespace vellora
