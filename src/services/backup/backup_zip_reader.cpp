/*
 * Reads a ZIP archive through libzip, by entry index. An archive is opened from a file descriptor,
 * and the resulting reader owns the libzip handle until it is destroyed. Both ways of getting
 * content start from the entry's declared size: `read` collects into one string what `stream`
 * hands out in pieces. Failures of libzip calls are turned into the application's errors by one
 * mapping.
 */
#include "services/backup/backup_zip.h"

#include <unistd.h>
#include <zip.h>

#include <cerrno>

#include "util/read_file.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

constexpr std::size_t kPiece = 65536;

zip_t* za(void* p) { return static_cast<zip_t*>(p); }

AppError error_from_zip_t(zip_error_t* e) { return error_from_zip(zip_error_code_zip(e), zip_error_code_system(e)); }

}  // namespace

// File errors keep the system's errno, with EIO standing in when libzip gives 0; a kind not listed
// counts as a damaged archive.
AppError error_from_zip(int zip_code, int system_code) {
  switch (zip_code) {
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
    case ZIP_ER_SEEK:
    case ZIP_ER_OPEN:
    case ZIP_ER_CLOSE:
    case ZIP_ER_TELL:
    case ZIP_ER_REMOVE:
    case ZIP_ER_RENAME:
    case ZIP_ER_TMPOPEN: return error_from_errno(system_code != 0 ? system_code : EIO);
    case ZIP_ER_CRC: return error_from_io(IoKind::InvalidData);
    case ZIP_ER_MEMORY: return error_from_io(IoKind::OutOfMemory);
    default: return error_from_zip_archive();
  }
}

Result<BackupZipReader> BackupZipReader::open(const fs::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(opened.error());
  int fd = opened->fd.release();
  int code = 0;
  // ZIP_CHECKCONS compares every local header with the central directory
  // and refuses two entries of one name.
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (!z) {
    // Saved before `close`, which may overwrite errno. The descriptor is still ours here: libzip
    // takes it over only when `zip_fdopen` succeeds.
    int err = errno;
    ::close(fd);
    return fail(error_from_zip(code, err));
  }
  return BackupZipReader(z);
}

// The source is left null so that only one destructor discards the handle.
BackupZipReader::BackupZipReader(BackupZipReader&& o) noexcept : zip_(o.zip_) { o.zip_ = nullptr; }

BackupZipReader::~BackupZipReader() {
  if (zip_) zip_discard(za(zip_));
}

std::uint64_t BackupZipReader::entry_count() const {
  zip_int64_t n = zip_get_num_entries(za(zip_), 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<BackupZipEntry> BackupZipReader::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za(zip_), index, 0, &st) != 0) return fail(error_from_zip_t(zip_get_error(za(zip_))));
  // libzip marks in `valid` which fields it filled in; a size without its bit would be
  // meaningless.
  if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE) || !st.name) return fail(error_from_zip_archive());
  return BackupZipEntry{st.name, st.size};
}

// Pieces reach `sink` before the entry is known to be whole, so a caller must drop what it
// received when this fails.
Status BackupZipReader::stream(std::uint64_t index, std::uint64_t cap, const AppError& too_large,
                               const std::function<void(std::string_view)>& sink) const {
  auto header = entry(index);
  if (!header) return fail(header.error());
  zip_file_t* f = zip_fopen_index(za(zip_), index, 0);
  if (!f) return fail(error_from_zip_t(zip_get_error(za(zip_))));
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(f, zip_fclose);
  std::string chunk(kPiece, '\0');
  std::uint64_t total = 0;
  while (true) {
    zip_int64_t n = zip_fread(f, chunk.data(), chunk.size());
    if (n < 0) return fail(error_from_zip_t(zip_file_get_error(f)));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Tested before the declared size, so an entry past both limits answers `too_large`.
    if (total > cap) return fail(too_large);
    // Data beyond the declared size makes the header a lie; the totals
    // checked before reading would no longer hold.
    if (total > header->size) return fail(error_from_zip_archive());
    sink(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
  // Only a short entry gets here unequal: 100 bytes declared and 90 read, for example.
  if (total != header->size) return fail(error_from_zip_archive());
  return {};
}

Result<std::string> BackupZipReader::read(std::uint64_t index, std::uint64_t cap, const AppError& too_large) const {
  auto header = entry(index);
  if (!header) return fail(header.error());
  // Refused before `reserve`, so a huge declared size cannot claim memory beyond `cap`.
  if (header->size > cap) return fail(too_large);
  std::string out;
  out.reserve(static_cast<std::size_t>(header->size));
  auto st = stream(index, cap, too_large, [&](std::string_view piece) { out.append(piece); });
  if (!st) return fail(st.error());
  return out;
}

}  // namespace vellora
