// Import of a picture into a lesson whose "assets" folder already holds
// 1,000, 10,000 or 50,000 files, beside the same import into an empty one:
// what a full folder adds to each import's CPU time. The import is what
// `import_picked_asset` does with a small picked picture (the check, the
// hash, the write, its flush and rename), twenty pictures one after another
// in one process, as a teacher's drop of many brings them; the first import
// of the process is given apart from the rest.
//
//   picture_folder_bench [OTHER_COPY…]
//
// Given other builds' copies of this benchmark, it runs them in turns with
// its own, round by round on the same folders, and prints each one's row:
// old and new trees measured in one run. Each measurement is a process of
// its own (`--measure N FOLDER`), so nothing of one carries into the next.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "lesson_bench_support.h"
#include "services/assets/asset_store.h"
#include "services/document/sha256.h"
#include "services/files/picture_check.h"
#include "support/pictures.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

constexpr int kRounds = 5, kPictures = 20;
constexpr int kSizes[] = {0, 1000, 10000, 50000};

double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A picture of its own for each import: black PNGs of different widths.
std::string picture(int k) { return test::black_png(static_cast<std::uint32_t>(64 + k), 48); }

// One process's imports into the lesson at `lesson`: the first import's CPU
// time and the mean of the rest, in ms. What they stored is taken away
// again, so that the folder holds what it held before.
int measure(const fs::path& lesson) {
  Config config;
  AssetStore assets(config);
  std::vector<double> costs;
  std::vector<fs::path> stored;
  for (int k = 0; k < kPictures; ++k) {
    std::string bytes = picture(k);
    fs::path from = lesson / ("picked" + std::to_string(k) + ".png");
    double start = cpu_ms();
    if (!check_picture_file(bytes, from)) return 1;
    auto ref = assets.put(lesson, bytes, "png");
    costs.push_back(cpu_ms() - start);
    if (!ref) return 1;
    stored.push_back(lesson / "assets" / (ref->asset_hash + ".png"));
  }
  for (const auto& file : stored) fs::remove(file);
  double rest = 0;
  for (std::size_t k = 1; k < costs.size(); ++k) rest += costs[k];
  std::printf("%.4f %.4f\n", costs[0], rest / static_cast<double>(costs.size() - 1));
  return 0;
}

// A lesson whose assets folder holds `count` files named as assets are.
fs::path lesson_of(const fs::path& root, int count) {
  fs::path lesson = root / ("lesson" + std::to_string(count));
  fs::create_directories(lesson / "assets");
  for (int k = 0; k < count; ++k) {
    std::string name = sha256_hex(std::to_string(k)) + ".png";
    std::FILE* f = std::fopen((lesson / "assets" / name).c_str(), "wb");
    if (!f) std::abort();
    std::fputs("x", f);
    std::fclose(f);
  }
  return lesson;
}

struct Row {
  double first = 0, rest = 0;
  bool ok = false;
};

Row run_copy(const std::string& program, const fs::path& lesson) {
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::string measure_flag = "--measure", folder = lesson.string();
    char* argv[] = {const_cast<char*>(program.c_str()), measure_flag.data(), folder.data(), nullptr};
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Row row;
  row.ok =
      WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(text.c_str(), "%lf %lf", &row.first, &row.rest) == 2;
  return row;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--measure") return measure(argv[2]);
  std::vector<std::string> copies = {fs::read_symlink("/proc/self/exe").string()};
  for (int i = 1; i < argc; ++i) copies.push_back(fs::absolute(argv[i]).string());
  fs::path root = bench::fresh_dir("picture-folder");
  std::printf("CPU per import of a small picture, ms: the first of a process, then the mean of the next %d\n",
              kPictures - 1);
  for (int count : kSizes) {
    fs::path lesson = lesson_of(root, count);
    std::vector<std::vector<Row>> rows(copies.size());
    for (int round = 0; round < kRounds; ++round)
      for (std::size_t c = 0; c < copies.size(); ++c) rows[c].push_back(run_copy(copies[c], lesson));
    for (std::size_t c = 0; c < copies.size(); ++c) {
      std::vector<double> first, rest;
      bool ok = true;
      for (const auto& r : rows[c]) first.push_back(r.first), rest.push_back(r.rest), ok = ok && r.ok;
      std::printf("%6d files | %-48s | first %7.3f | next %7.3f%s\n", count, copies[c].c_str(), median(first),
                  median(rest), ok ? "" : "  (FAILED)");
    }
    fs::remove_all(lesson);
  }
  fs::remove_all(root);
  return 0;
}
