#pragma once

#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vellora::test {

struct ZipEntry {
  std::string name;
  std::string bytes;
  bool stored = false;     // kept uncompressed, so a test can find and spoil its bytes
  bool encrypted = false;  // AES, with a password the reader never has
};

// A ZIP archive built in memory, entries in the given order.
inline std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!buffer) throw std::runtime_error("zip buffer");
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("zip open");
  for (const auto& e : entries) {
    zip_source_t* s = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
    zip_int64_t index = zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip add " + e.name);
    auto i = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(za, i, e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    if (e.encrypted) zip_file_set_encryption(za, i, ZIP_EM_AES_256, "secret");
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip close");
  std::string out;
  zip_source_open(buffer);
  zip_source_seek(buffer, 0, SEEK_END);
  out.resize(static_cast<std::size_t>(zip_source_tell(buffer)));
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

}  // namespace vellora::test
