// Backup export and restore of a library of 200 lessons against the floor of
// `zip -r -6` and `unzip` of the same files, in the same run. A restore is
// durable, so its floor is also `unzip` followed by one `sync -f` of the
// file system it wrote to. Each step runs in a child process of its own, so
// its peak resident memory is its own, and starts from a flushed file
// system, so no step pays for the writes of the one before. Restore and its
// floors run interleaved, several rounds (VELLORA_BENCH_ROUNDS, default 3);
// the medians are printed.
//
// The assets are random bytes, as pictures and videos are to deflate. The
// default is 100 MB of assets; VELLORA_BENCH_BACKUP_MB=500 gives the full
// size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "child_measure.h"
#include "lesson_bench_support.h"
#include "services/backup/backup_service.h"
#include "services/index_db/lessons.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

constexpr int kLessons = 200;
constexpr int kAssetsPerLesson = 2;

struct Library {
  explicit Library(const fs::path& dir) : dir(dir), db(std::move(*index_open(dir / "index.sqlite"))) {}
  fs::path dir;
  Config config;
  IndexDb db;
  AssetStore assets{config};
  LessonStore lessons{dir, assets, config};
  LibraryService library{lessons};
  BackupService backup{dir, library, lessons, assets, BackupLimits::from(config)};
};

void fill(Library& lib, std::size_t asset_mb) {
  std::mt19937_64 rng(7);
  std::size_t asset_bytes = (asset_mb << 20) / (kLessons * kAssetsPerLesson);
  std::string bytes(asset_bytes, '\0');
  for (int i = 0; i < kLessons; ++i) {
    std::string id = "les_" + std::to_string(i);
    auto saved = lib.library.save(lib.db, id, bench::make_lesson_text(id, 64 << 10, i), std::nullopt, 1000 + i);
    if (!saved) std::abort();
    for (int a = 0; a < kAssetsPerLesson; ++a) {
      for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t v = rng();
        std::memcpy(bytes.data() + at, &v, 8);
      }
      if (!lib.assets.put(lib.dir / "lessons" / id, bytes, "jpg")) std::abort();
    }
  }
}

Measure run_tool(const fs::path& cwd, std::vector<std::string> argv) {
  return in_child([&] {
    if (::chdir(cwd.c_str()) != 0) return false;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    return false;
  });
}

void print(const char* what, const char* floor_name, const Measure& m, const Measure& floor) {
  std::printf("%-8s vellora %7.2f s %8.1f MB peak | %-15s %7.2f s %8.1f MB peak | ratio %.2f%s\n", what, m.seconds,
              m.peak_rss_kb / 1024.0, floor_name, floor.seconds, floor.peak_rss_kb / 1024.0, m.seconds / floor.seconds,
              m.ok && floor.ok ? "" : "  (FAILED)");
}

// Flushes what earlier steps left dirty, outside any measurement.
void settle(const fs::path& dir) { run_tool(dir, {"sync", "-f", dir.string()}); }

}  // namespace

int main() {
  std::size_t mb = 100;
  if (const char* env = std::getenv("VELLORA_BENCH_BACKUP_MB")) mb = std::strtoul(env, nullptr, 10);
  int rounds = 3;
  if (const char* env = std::getenv("VELLORA_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(env));
  fs::path root = bench::fresh_dir("backup");
  fs::path source = root / "source";
  fs::create_directories(source);
  {
    Library lib(source);
    fill(lib, mb);
  }
  std::printf("library: %d lessons, %zu MB of assets, %d rounds\n", kLessons, mb, rounds);

  settle(root);
  Measure exported = in_child([&] {
    Library lib(source);
    return lib.backup.export_backup(lib.db, root / "p.vellorabackup", 1).has_value();
  });
  settle(root);
  Measure zipped = run_tool(source, {"zip", "-r", "-6", "-q", (root / "floor.zip").string(), "lessons"});
  print("export", "zip", exported, zipped);

  std::vector<Measure> restores, unzips, synced_unzips;
  for (int r = 0; r < rounds; ++r) {
    std::string n = std::to_string(r);
    fs::path restored = root / ("restored" + n), unzipped = root / ("unzipped" + n), synced = root / ("synced" + n);
    for (const auto& dir : {restored, unzipped, synced}) fs::create_directories(dir);
    settle(root);
    restores.push_back(in_child([&] {
      Library lib(restored);
      auto summary = lib.backup.restore_backup(lib.db, root / "p.vellorabackup", 2);
      return summary && summary->lessons_restored == kLessons;
    }));
    settle(root);
    unzips.push_back(run_tool(unzipped, {"unzip", "-q", (root / "floor.zip").string()}));
    settle(root);
    synced_unzips.push_back(in_child([&] {
      if (!run_tool(synced, {"unzip", "-q", (root / "floor.zip").string()}).ok) return false;
      return run_tool(synced, {"sync", "-f", synced.string()}).ok;
    }));
    for (const auto& dir : {restored, unzipped, synced}) fs::remove_all(dir);
  }
  Measure restore = median(restores);
  print("restore", "unzip", restore, median(unzips));
  print("restore", "unzip + sync -f", restore, median(synced_unzips));
  std::ranges::sort(restores, {}, &Measure::cpu_seconds);
  std::printf("restore  vellora %7.2f s of CPU (median)\n", restores[restores.size() / 2].cpu_seconds);
  std::printf("package %.1f MB, zip %.1f MB\n", fs::file_size(root / "p.vellorabackup") / 1048576.0,
              fs::file_size(root / "floor.zip") / 1048576.0);
  fs::remove_all(root);
  return 0;
}
