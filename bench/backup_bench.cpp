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
//
// Then the restore of packages of one lesson heavy in nesting, each with its
// peak memory beside the lesson's size, measured in a fresh process: 10 MB
// of arrays nested 256 deep, which a restore takes, and 10 MB nested 5
// million deep in one run, which it refuses. "--nested" runs only these.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// "--probe restore PACKAGE DOC_BYTES": one restore into an empty library;
// prints how far resident memory rose, in multiples of the document, and
// whether the restore took the package.
int probe_restore(const fs::path& package, double doc_bytes) {
  fs::path dir = bench::fresh_dir("restore-probe");
  bool restored = false;
  long growth = 0;
  {
    Library lib(dir);
    growth = bench::peak_growth_bytes([&] { restored = lib.backup.restore_backup(lib.db, package, 2).has_value(); });
  }
  std::printf("%.2f %d\n", static_cast<double>(growth) / doc_bytes, restored ? 1 : 0);
  fs::remove_all(dir);
  return 0;
}

void nested_restores() {
  const std::string id = "les_nested";
  for (auto [depth, mb] : {std::pair<std::size_t, std::size_t>{256, 10}, {5'000'000, 10}}) {
    fs::path root = bench::fresh_dir("backup-nested");
    fs::path source = root / "source", package = root / "p.vellorabackup";
    fs::create_directories(source / "lessons" / id);
    std::size_t doc_bytes = 0;
    {
      // Stored as a save made before the bound on nesting would have left
      // it, then indexed by its open, so that the export takes it.
      std::string text = bench::make_nested_lesson_text(id, depth, mb << 20);
      doc_bytes = text.size();
      if (!write_file_atomic(source / "lessons" / id / "lesson.json", text)) std::abort();
      Library lib(source);
      if (!lib.library.open(lib.db, id, 1) || !lib.backup.export_backup(lib.db, package, 1)) std::abort();
    }
    std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --probe restore " + package.string() + " " +
                      std::to_string(doc_bytes);
    double ratio = -1;
    int restored = -1;
    if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
      if (std::fscanf(pipe, "%lf %d", &ratio, &restored) != 2) ratio = -1;
      ::pclose(pipe);
    }
    const char* outcome = restored == 1 ? "restored" : restored == 0 ? "refused" : "FAILED";
    std::printf("restore  nested %zu deep, %.1f MB: %s, peak growth %.2f x the document\n", depth,
                static_cast<double>(doc_bytes) / 1048576.0, outcome, ratio);
    fs::remove_all(root);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--probe") == 0 && std::strcmp(argv[2], "restore") == 0) {
    return probe_restore(argv[3], std::atof(argv[4]));
  }
  if (argc == 2 && std::strcmp(argv[1], "--nested") == 0) {
    nested_restores();
    return 0;
  }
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
  nested_restores();
  return 0;
}
