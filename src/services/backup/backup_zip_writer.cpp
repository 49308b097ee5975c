#include "services/backup/backup_zip.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <minizip/zip.h>

namespace vellora {

namespace {

// 1980-01-01 00:00:00: date (0 years after 1980, month 1, day 1), time 0.
constexpr uLong kDosStamp = ((0u << 9) | (1u << 5) | 1u) << 16;
constexpr uLong kUnixFile0644 = 0100644u << 16;
// Made by Unix (3), so readers take the high half of the external
// attributes as the file mode; version 2.0 of the format.
constexpr int kMadeByUnix = (3 << 8) | 20;
constexpr int kLevel = 6;
constexpr std::size_t kPiece = 65536;

AppError errno_error() { return error_from_errno(errno != 0 ? errno : EIO); }

// minizip's own stream functions, on a stream of the descriptor it is given
// (through `opaque`) in place of a file it would open by name.
voidpf ZCALLBACK open_given_file(voidpf opaque, const void*, int) {
  int fd = ::dup(static_cast<int>(reinterpret_cast<std::intptr_t>(opaque)));
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, "wb");
  if (!stream) ::close(fd);
  return stream;
}

}  // namespace

Result<BackupZipWriter> BackupZipWriter::create(UniqueFd file) {
  zlib_filefunc64_def io{};
  fill_fopen64_filefunc(&io);
  io.zopen64_file = open_given_file;
  io.opaque = reinterpret_cast<voidpf>(static_cast<std::intptr_t>(file.get()));
  errno = 0;
  zipFile zf = zipOpen2_64("", APPEND_STATUS_CREATE, nullptr, &io);
  if (!zf) return fail(errno_error());
  return BackupZipWriter(zf, std::move(file));
}

BackupZipWriter::BackupZipWriter(BackupZipWriter&& o) noexcept : zip_(o.zip_), file_(std::move(o.file_)) {
  o.zip_ = nullptr;
}

BackupZipWriter::~BackupZipWriter() {
  if (zip_) zipClose(zip_, nullptr);
}

Status BackupZipWriter::add(std::string_view name, std::string_view bytes) {
  zip_fileinfo info{};
  info.dosDate = kDosStamp;
  info.external_fa = kUnixFile0644;
  std::string entry_name(name);
  errno = 0;
  int rc = zipOpenNewFileInZip4_64(zip_, entry_name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, kLevel,
                                   0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0, 0);
  if (rc == ZIP_ERRNO) return fail(errno_error());
  if (rc != ZIP_OK) return fail(error_from_zip_archive());
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    std::size_t n = std::min(kPiece, bytes.size() - at);
    errno = 0;
    rc = zipWriteInFileInZip(zip_, bytes.data() + at, static_cast<unsigned>(n));
    if (rc == ZIP_ERRNO) return fail(errno_error());
    if (rc != ZIP_OK) return fail(error_from_zip_archive());
  }
  errno = 0;
  rc = zipCloseFileInZip(zip_);
  if (rc == ZIP_ERRNO) return fail(errno_error());
  if (rc != ZIP_OK) return fail(error_from_zip_archive());
  return {};
}

Status BackupZipWriter::finish() {
  errno = 0;
  int rc = zipClose(zip_, nullptr);
  zip_ = nullptr;
  if (rc == ZIP_ERRNO) return fail(errno_error());
  if (rc != ZIP_OK) return fail(error_from_zip_archive());
  // minizip closes its stream without a flush to the device.
  if (::fsync(file_.get()) != 0) return fail(errno_error());
  if (file_.close() != 0) return fail(errno_error());
  return {};
}

}  // namespace vellora
