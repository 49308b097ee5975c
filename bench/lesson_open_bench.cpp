// lesson_open through the dispatcher against the durable-write floor, for
// documents of 1, 10 and 64 MB, with the peak memory of one open measured
// in a fresh process. Prints each size's ratio to the floor last.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "lesson_bench_support.h"
#include "lib/core.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

const std::string kOpen = R"({"id":"les_bench"})";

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
  for (auto _ : state) {
    auto reply = (*core)->invoke_and_wait({"lesson_open", kOpen, {}});
    if (reply.kind != IpcReply::Kind::Json) return state.SkipWithError(reply.body.c_str());
  }
  state.counters["doc_MB"] = doc_bytes / (1 << 20);
  // Once per size: the probe runs an open of its own in a fresh process.
  if (state.range(1) == 0) state.counters["peak_x_doc"] = bench::run_probe("open", state.range(0));
  fs::remove_all(dir);
}

// One open, reply included: the resident memory it adds.
int probe(long mb) {
  fs::path dir = bench::fresh_dir("probe");
  auto core = Core::create(dir, std::make_unique<MemorySecretStore>());
  if (!core) return 1;
  // Made here, not kept: the probe's heap holds nothing but the core.
  double doc_bytes = prepare(**core, bench::make_lesson_text(bench::kLessonId, static_cast<std::size_t>(mb) << 20));
  long growth = bench::peak_growth_bytes([&] { (*core)->invoke_and_wait({"lesson_open", kOpen, {}}); });
  std::printf("%.2f\n", static_cast<double>(growth) / doc_bytes);
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--probe") == 0) return probe(std::atol(argv[3]));
  // The floor and the command take turns at each size, so both meet the
  // machine's load of the same moment; the ratios follow the table.
  bench::register_against_floor("BM_LessonOpen", BM_LessonOpen, {1, 10, 64});
  return bench::run_against_floor(argc, argv, "BM_LessonOpen");
}
