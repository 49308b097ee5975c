// Start-up of the core on a library of 1,000 and 10,000 small lessons, all
// indexed: the time from creating the core to its first command, which
// covers opening the index, settling interrupted saves, looking at every
// lesson folder and purging the trash.
//
//   build/library_startup_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "lesson_bench_support.h"
#include "lib/core.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

// A data folder holding `count` lessons, indexed by a first start-up.
fs::path library_of(long count) {
  fs::path dir = bench::fresh_dir(("startup-" + std::to_string(count)).c_str());
  for (long i = 0; i < count; ++i) {
    std::string id = "les_" + std::to_string(i);
    fs::create_directories(dir / "lessons" / id);
    std::ofstream(dir / "lessons" / id / "lesson.json") << R"({"schemaVersion":2,"id":")" + id + R"(","title":"Bài )" +
                                                               std::to_string(i) +
                                                               R"(","pages":[{"id":"pg_1","strokes":[]}]})";
  }
  (void)Core::create(dir, std::make_unique<MemorySecretStore>());
  return dir;
}

void BM_StartUp(benchmark::State& state) {
  fs::path dir = library_of(state.range(0));
  for (auto _ : state) {
    auto core = Core::create(dir, std::make_unique<MemorySecretStore>());
    if (!core) return state.SkipWithError("core");
  }
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_StartUp)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
