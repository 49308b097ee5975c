// Shared by the lesson save and open benchmarks: a realistic document (pages
// of pen strokes with their points), the durable-write floor they are
// compared against, and the peak-memory probe.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "util/atomic_file.h"

namespace vellora::bench {

inline const std::string kLessonId = "les_bench";

// An empty folder of this process under the system's temporary folder.
inline std::filesystem::path fresh_dir(const char* name) {
  auto dir =
      std::filesystem::temp_directory_path() / ("vellora-bench-" + std::string(name) + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string make_lesson_text(const std::string& id, std::size_t target_bytes, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> x(0, 1280), y(0, 820), p(0.2, 1.0);
  std::string out = "{\"schemaVersion\":2,\"id\":\"" + id +
                    "\",\"title\":\"Bài 5: Phân số\",\"mode\":\"paged\",\"activePageIndex\":0,"
                    "\"updatedAtMs\":1765000000000,\"pages\":[";
  char buf[96];
  int page = 0, stroke = 0;
  while (out.size() + 8192 < target_bytes) {
    if (page > 0) out += ',';
    out += "{\"id\":\"pg_" + std::to_string(page) + "\",\"name\":\"Trang " + std::to_string(page + 1) +
           "\",\"width\":1280,\"height\":820,\"paper\":\"grid_5mm\",\"backgroundAsset\":null,\"strokes\":[";
    for (int s = 0; s < 200 && out.size() + 8192 < target_bytes; ++s, ++stroke) {
      if (s > 0) out += ',';
      out += "{\"id\":\"st_m" + std::to_string(stroke) +
             "\",\"tool\":\"pen\",\"color\":\"#1d4ed8\",\"width\":2.5,\"layer\":\"base\",\"bbox\":[10,20,300,400],"
             "\"points\":[";
      for (int i = 0; i < 120; ++i) {
        std::snprintf(buf, sizeof buf, "%s%.2f,%.2f,%.3f", i ? "," : "", x(rng), y(rng), p(rng));
        out += buf;
      }
      out += "]}";
    }
    out += "],\"shapes\":[],\"texts\":[{\"id\":\"tx_1\",\"x\":10,\"y\":10,\"width\":300,\"text\":\"Ghi chú trang " +
           std::to_string(page + 1) +
           "\",\"color\":\"#111111\",\"fontSize\":20}],\"beautifiedItems\":[],\"images\":[],\"threeDItems\":[],"
           "\"webVideos\":[],\"geometry\":[],\"graphs\":[],\"varTables\":[],\"calculators\":[]}";
    ++page;
  }
  out +=
      "],\"infiniteBoard\":{\"id\":\"pg_inf\",\"name\":\"Bảng vô hạn\",\"width\":1280,\"height\":820,"
      "\"paper\":\"dots_5mm\",\"backgroundAsset\":null,\"strokes\":[]},"
      "\"stemTools\":{\"ruler\":null,\"protractor\":null,\"compass\":null,\"axes2d\":null},"
      "\"classroomTimer\":{\"visible\":false,\"x\":40,\"y\":40,\"initialSec\":300,\"remainingSec\":300,"
      "\"endsAtMs\":null},\"classroomPicker\":{\"visible\":false,\"x\":40,\"y\":160}}";
  return out;
}

// A lesson whose one page carries, beside its strokes, arrays nested so that
// the deepest of them lies `depth` levels down (the document itself is level
// 1), repeated until the text is about `target_bytes` long; one nest at
// least, whatever its size.
inline std::string make_nested_lesson_text(const std::string& id, std::size_t depth, std::size_t target_bytes) {
  // Above the nests: the document, "pages", the page and "nested".
  std::size_t inner = depth > 4 ? depth - 4 : 0;
  std::string nest = std::string(inner, '[') + "0" + std::string(inner, ']');
  std::string out = "{\"schemaVersion\":2,\"id\":\"" + id +
                    "\",\"title\":\"Lồng nhau\",\"pages\":[{\"id\":\"pg_0\",\"strokes\":[],\"nested\":[";
  out.reserve(std::max(target_bytes, nest.size()) + out.size() + 16);
  out += nest;
  while (out.size() + nest.size() + 8 < target_bytes) out.append(",").append(nest);
  out += "]}]}";
  return out;
}

inline std::string save_body(const std::string& id, const std::string& text) {
  return nlohmann::json{{"id", id}, {"json", text}}.dump();
}

// The floor: the same bytes written durably twice, as a save writes the new
// text and keeps the previous one (temporary file, fsync, rename, folder
// fsync, each time).
inline void write_twice_durably(const std::filesystem::path& dir, const std::string& bytes) {
  (void)write_file_atomic(dir / "floor.prev.json", bytes);
  (void)write_file_atomic(dir / "floor.json", bytes);
}

// Peak resident memory, in bytes, since the last reset.
inline long read_status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

inline void reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

// Runs `op` once and reports how far resident memory rose above where it
// stood before, in bytes.
template <typename Op>
long peak_growth_bytes(Op op) {
  reset_peak_rss();
  long before = read_status_kb("VmRSS:");
  op();
  long peak = read_status_kb("VmHWM:");
  return (peak - before) * 1024;
}

// Runs this benchmark program again as "--probe ARGS" in a fresh process,
// where the heap holds nothing of earlier runs, and reads the growth it
// prints (in multiples of the document size).
inline double run_probe(const std::string& args) {
  std::string cmd = "/proc/" + std::to_string(getpid()) + "/exe --probe " + args;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return -1;
  double ratio = -1;
  if (std::fscanf(pipe, "%lf", &ratio) != 1) ratio = -1;
  ::pclose(pipe);
  return ratio;
}

// "--probe KIND MB".
inline double run_probe(const char* kind, long mb) { return run_probe(std::string(kind) + " " + std::to_string(mb)); }

// The document of `mb` MB, made once per process: building a 64 MB text
// takes longer than saving it.
inline const std::string& lesson_text_of(long mb) {
  static std::map<long, std::string> texts;
  auto it = texts.find(mb);
  if (it == texts.end()) it = texts.emplace(mb, make_lesson_text(kLessonId, static_cast<std::size_t>(mb) << 20)).first;
  return it->second;
}

// The floor both commands are measured against, in the same run.
inline void BM_FloorWriteTwice(benchmark::State& state) {
  auto dir = fresh_dir("floor");
  const std::string& text = lesson_text_of(state.range(0));
  // Untimed: the first writes into a fresh folder create the files the
  // timed ones replace, as a save replaces its lesson's.
  write_twice_durably(dir, text);
  for (auto _ : state) write_twice_durably(dir, text);
  std::filesystem::remove_all(dir);
}

// Each size is timed in rounds of floor then command, by the clock on the
// wall: the command's work runs on the core's threads, which the process
// CPU time of the benchmark's own thread does not see. Fixed iteration
// counts keep a whole run well under a minute; the ratio printed is the
// median of the rounds' ratios, so a burst of load on the machine moves one
// round, not the result.
inline int iterations_at(long mb) { return mb >= 64 ? 2 : mb >= 10 ? 4 : 12; }
inline constexpr int kRounds = 3;

// Registers, for every size, kRounds rounds of the floor followed by
// `measured` (arguments: the size in MB, the round).
inline void register_against_floor(const char* name, void (*measured)(benchmark::State&),
                                   std::initializer_list<long> sizes) {
  for (long mb : sizes) {
    for (long round = 0; round < kRounds; ++round) {
      for (auto* b : {benchmark::RegisterBenchmark("BM_FloorWriteTwice", BM_FloorWriteTwice),
                      benchmark::RegisterBenchmark(name, measured)}) {
        b->Args({mb, round})->Iterations(iterations_at(mb))->UseRealTime()->Unit(benchmark::kMillisecond);
      }
    }
  }
}

// The console report, remembering each run's time per iteration by its
// function, size and round ("BM_LessonSave", "10", "1"), so the ratios to
// the floor can follow the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the report usually goes to a file.
  RatioReporter() : benchmark::ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
      // "BM_FloorWriteTwice/10/1/iterations:4/real_time": the function,
      // then the size and the round.
      std::vector<std::string> parts;
      std::string name = run.benchmark_name();
      for (std::size_t at = 0; at <= name.size();) {
        std::size_t slash = std::min(name.find('/', at), name.size());
        parts.push_back(name.substr(at, slash - at));
        at = slash + 1;
      }
      if (parts.size() < 3) continue;
      times_[{parts[0], parts[1]}][parts[2]] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // "<measured> / floor at <N> MB: <ratio>x (rounds: ...)" for every size
  // both ran at, the median of the rounds' ratios first.
  void print_ratios(const std::string& measured) const {
    std::vector<std::pair<long, std::string>> sizes;
    for (const auto& [key, rounds] : times_) {
      if (key.first == measured) sizes.emplace_back(std::stol(key.second), key.second);
    }
    std::sort(sizes.begin(), sizes.end());
    for (const auto& [mb, size] : sizes) {
      auto floor = times_.find({"BM_FloorWriteTwice", size});
      if (floor == times_.end()) continue;
      std::vector<double> ratios;
      for (const auto& [round, time] : times_.at({measured, size})) {
        auto f = floor->second.find(round);
        if (f != floor->second.end() && f->second > 0) ratios.push_back(time / f->second);
      }
      if (ratios.empty()) continue;
      std::vector<double> sorted = ratios;
      std::sort(sorted.begin(), sorted.end());
      std::string each;
      for (double r : ratios) each += (each.empty() ? "" : ", ") + std::to_string(r).substr(0, 4);
      std::printf("%s / floor at %s MB: %.2fx (rounds: %s)\n", measured.c_str(), size.c_str(),
                  sorted[sorted.size() / 2], each.c_str());
    }
  }

 private:
  std::map<std::pair<std::string, std::string>, std::map<std::string, double>> times_;
};

// The documents heavy in nesting, as (depth, MB): one a save takes, one
// it refuses. Timed by the wall, as the others are.
inline void register_nested(const char* name, void (*measured)(benchmark::State&)) {
  for (auto [depth, mb] : {std::pair<long, long>{256, 10}, {5'000'000, 10}}) {
    benchmark::RegisterBenchmark(name, measured)
        ->Args({depth, mb})
        ->Iterations(2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

// Runs the registered benchmarks and prints `measured`'s ratio to the floor
// at each size.
inline int run_against_floor(int argc, char** argv, const std::string& measured) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(measured);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vellora::bench
