// lesson_open through the dispatcher against the durable-write floor, for
// documents of 1, 10 and 64 MB, with the peak memory of one open measured
// in a fresh process and the CPU time of an open beside its wall time.
// Prints each size's ratio to the floor last.
//
// Then documents heavy in nesting, each with its peak memory beside its
// size: 10 MB of arrays nested 256 deep, and 10 MB nested 5 million deep
// in one run, stored before saves refused such depth and opened still.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "lesson_bench_support.h"
#include "lib/core.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

const std::string kOpen = R"({"id":"les_bench"})";

// The CPU time of every thread of this process so far: an open's work
// runs on the core's threads (the checksum on one of its own).
double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Saves `text` as the lesson of `core`; its size in bytes.
double prepare(Core& core, const std::string& text) {
  core.invoke_and_wait({"lesson_save", bench::save_body(bench::kLessonId, text), {}});
  return static_cast<double>(text.size());
}

void BM_LessonOpen(benchmark::State& state) {
  fs::path dir = bench::fresh_dir("open");
  auto core = Core::create(dir, std::make_unique<MemorySecretStore>());
  if (!core) return state.SkipWithError("core");
  double doc_bytes = prepare(**core, bench::lesson_text_of(state.range(0)));
  double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    auto reply = (*core)->invoke_and_wait({"lesson_open", kOpen, {}});
    if (reply.kind != IpcReply::Kind::Json) return state.SkipWithError(reply.body.c_str());
  }
  state.counters["cpu_ms"] = (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
  state.counters["doc_MB"] = doc_bytes / (1 << 20);
  // Once per size: the probe runs an open of its own in a fresh process.
  if (state.range(1) == 0) state.counters["peak_x_doc"] = bench::run_probe("open", state.range(0));
  fs::remove_all(dir);
}

// Writes the nested lesson of (depth, MB) as the lesson's current file, as
// a save made before the bound on nesting would have left it; its size in
// bytes.
double store_nested(const fs::path& dir, long depth, long mb) {
  std::string text = bench::make_nested_lesson_text(bench::kLessonId, static_cast<std::size_t>(depth),
                                                    static_cast<std::size_t>(mb) << 20);
  fs::create_directories(dir / "lessons" / bench::kLessonId);
  if (!write_file_atomic(dir / "lessons" / bench::kLessonId / "lesson.json", text)) std::abort();
  return static_cast<double>(text.size());
}

// Arguments: the depth of the nests and the size in MB.
void BM_LessonOpenNested(benchmark::State& state) {
  fs::path dir = bench::fresh_dir("open-nested");
  double doc_bytes = store_nested(dir, state.range(0), state.range(1));
  auto core = Core::create(dir, std::make_unique<MemorySecretStore>());
  if (!core) return state.SkipWithError("core");
  for (auto _ : state) {
    auto reply = (*core)->invoke_and_wait({"lesson_open", kOpen, {}});
    if (reply.kind != IpcReply::Kind::Json) return state.SkipWithError(reply.body.c_str());
  }
  state.counters["doc_MB"] = doc_bytes / (1 << 20);
  state.counters["peak_x_doc"] =
      bench::run_probe("nested " + std::to_string(state.range(0)) + " " + std::to_string(state.range(1)));
  fs::remove_all(dir);
}

// One open, reply included: the resident memory it adds. With `depth`, of
// the nested lesson stored directly.
int probe(long mb, std::optional<long> depth = std::nullopt) {
  fs::path dir = bench::fresh_dir("probe");
  // Made here, not kept: the probe's heap holds nothing but the core.
  double doc_bytes = depth ? store_nested(dir, *depth, mb) : 0;
  auto core = Core::create(dir, std::make_unique<MemorySecretStore>());
  if (!core) return 1;
  if (!depth) {
    doc_bytes = prepare(**core, bench::make_lesson_text(bench::kLessonId, static_cast<std::size_t>(mb) << 20));
  }
  long growth = bench::peak_growth_bytes([&] { (*core)->invoke_and_wait({"lesson_open", kOpen, {}}); });
  std::printf("%.2f\n", static_cast<double>(growth) / doc_bytes);
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--probe") == 0) return probe(std::atol(argv[3]));
  if (argc == 5 && std::strcmp(argv[1], "--probe") == 0) return probe(std::atol(argv[4]), std::atol(argv[3]));
  // The floor and the command take turns at each size, so both meet the
  // machine's load of the same moment; the ratios follow the table.
  bench::register_against_floor("BM_LessonOpen", BM_LessonOpen, {1, 10, 64});
  bench::register_nested("BM_LessonOpenNested", BM_LessonOpenNested);
  return bench::run_against_floor(argc, argv, "BM_LessonOpen");
}
