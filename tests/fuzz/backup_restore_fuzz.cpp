// libFuzzer target: any bytes as a backup package, restored into a library
// in a temporary folder, and as the two records of a package. A restore
// must answer a summary or an error, never crash, and never write outside
// the library's lesson folders.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "services/backup/backup_format.h"
#include "services/backup/backup_service.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

struct Target {
  fs::path root = fs::temp_directory_path() / ("vellora-backup-fuzz-" + std::to_string(::getpid()));
  fs::path data = root / "data";
  fs::path package = root / "p.vellorabackup";
  Config config = [] {
    Config c;
    c.backup_max_total_bytes = 64 << 20;
    c.backup_entry_max_bytes = 16 << 20;
    c.backup_document_max_bytes = 16 << 20;
    c.backup_manifest_max_bytes = 16 << 20;
    return c;
  }();
  IndexDb db = [&] {
    fs::create_directories(data);
    return std::move(*index_open(data / "index.sqlite"));
  }();
  AssetStore assets{config};
  LessonStore lessons{data, assets, config};
  LibraryService library{lessons};
  BackupService backup{data, library, lessons, assets, BackupLimits::from(config)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static Target target;
  std::string_view input(reinterpret_cast<const char*>(bytes), size);
  (void)read_backup_manifest(input);
  (void)read_backup_index(input);
  {
    std::ofstream out(target.package, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  (void)target.backup.restore_backup(target.db, target.package, 1);
  for (const auto& entry : fs::directory_iterator(target.root)) {
    if (entry.path() != target.data && entry.path() != target.package) __builtin_trap();
  }
  for (const auto& entry : fs::directory_iterator(target.data)) {
    auto name = entry.path().filename().string();
    if (name != "lessons" && !name.starts_with("index.sqlite")) __builtin_trap();
  }
  return 0;
}
