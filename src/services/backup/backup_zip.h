// The ZIP container of backup packages.
//
// The writer (minizip) streams: each entry is compressed and written as it
// is added, so a package costs the memory of one entry, not of the package.
// Every entry is deflated at level 6 and carries the same stamp
// (1980-01-01 00:00:00) and the attributes of a Unix file 0644, so the same
// library gives the same bytes.
//
// The reader (libzip) opens entries by index only, never by name, checks the
// archive's consistency when it opens it, and reads an entry no further than
// one byte past both its declared size and the caller's cap: a header that
// lies about its size cannot make a read run on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "util/unique_fd.h"

namespace vellora {

class BackupZipWriter {
 public:
  // Writes into a new, empty file, opened already: its name is never opened
  // again, so what is written is what is moved into place.
  static Result<BackupZipWriter> create(UniqueFd file);
  BackupZipWriter(BackupZipWriter&&) noexcept;
  BackupZipWriter& operator=(BackupZipWriter&&) = delete;
  ~BackupZipWriter();

  Status add(std::string_view name, std::string_view bytes);
  // Writes the central directory, closes the file and flushes it to the
  // device.
  Status finish();

 private:
  BackupZipWriter(void* zip, UniqueFd file) : zip_(zip), file_(std::move(file)) {}
  void* zip_;
  UniqueFd file_;
};

struct BackupZipEntry {
  std::string name;
  std::uint64_t size = 0;  // as the archive declares it
};

class BackupZipReader {
 public:
  // The file is opened first (error_from_io), then read as an archive
  // (error_from_zip).
  static Result<BackupZipReader> open(const std::filesystem::path& path);
  BackupZipReader(BackupZipReader&&) noexcept;
  BackupZipReader& operator=(BackupZipReader&&) = delete;
  ~BackupZipReader();

  std::uint64_t entry_count() const;
  Result<BackupZipEntry> entry(std::uint64_t index) const;

  // The whole entry. `too_large` when it declares or holds more than `cap`.
  Result<std::string> read(std::uint64_t index, std::uint64_t cap, const AppError& too_large) const;
  // Streams the entry through `sink` in pieces of at most 64 KiB; the same
  // checks as `read`, the cap counted on the bytes read only.
  Status stream(std::uint64_t index, std::uint64_t cap, const AppError& too_large,
                const std::function<void(std::string_view)>& sink) const;

 private:
  explicit BackupZipReader(void* zip) : zip_(zip) {}
  void* zip_;
};

// A ZIP library failure: errors of the file through error_from_io, every
// other kind E_CORRUPT "Gói sao lưu bị hỏng".
AppError error_from_zip(int zip_code, int system_code);

}  // namespace vellora
