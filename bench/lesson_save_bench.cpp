// lesson_save through the dispatcher against the durable-write floor, for
// documents of 1, 10 and 64 MB, with the peak memory of one save measured
// in a fresh process. Prints each size's ratio to the floor last.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "lesson_bench_support.h"
#include "lib/core.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

void BM_LessonSave(benchmark::State& state) {
  fs::path dir = bench::fresh_dir("save");
  auto core = Core::create(dir, std::make_unique<MemorySecretStore>());
  if (!core) return state.SkipWithError("core");
  std::string body;
  double doc_bytes = 0;
  {
    const std::string& text = bench::lesson_text_of(state.range(0));
    body = bench::save_body(bench::kLessonId, text);
    doc_bytes = static_cast<double>(text.size());
  }
  // Untimed: the lesson's first save, so every timed one replaces a current
  // file and keeps it as the previous one.
  (*core)->invoke_and_wait({"lesson_save", body, {}});
  for (auto _ : state) {
    state.PauseTiming();
    IpcRequest request{"lesson_save", body, {}};
    state.ResumeTiming();
    auto reply = (*core)->invoke_and_wait(std::move(request));
    if (reply.kind != IpcReply::Kind::Json) return state.SkipWithError(reply.body.c_str());
  }
  state.counters["doc_MB"] = doc_bytes / (1 << 20);
  // Once per size: the probe runs a save of its own in a fresh process.
  if (state.range(1) == 0) state.counters["peak_x_doc"] = bench::run_probe("save", state.range(0));
  fs::remove_all(dir);
}

// One save of a lesson that already has a current and a previous file: the
// resident memory it adds, over the request it was handed.
int probe(long mb) {
  fs::path dir = bench::fresh_dir("probe");
  auto core = Core::create(dir, std::make_unique<MemorySecretStore>());
  if (!core) return 1;
  std::string body;
  double doc_bytes = 0;
  {
    std::string text = bench::make_lesson_text(bench::kLessonId, static_cast<std::size_t>(mb) << 20);
    body = bench::save_body(bench::kLessonId, text);
    doc_bytes = static_cast<double>(text.size());
  }
  for (int i = 0; i < 2; ++i) (*core)->invoke_and_wait({"lesson_save", body, {}});
  IpcRequest request{"lesson_save", body, {}};
  body = {};
  long growth = bench::peak_growth_bytes([&] { (*core)->invoke_and_wait(std::move(request)); });
  std::printf("%.2f\n", static_cast<double>(growth) / doc_bytes);
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--probe") == 0) return probe(std::atol(argv[3]));
  // The floor and the command take turns at each size, so both meet the
  // machine's load of the same moment; the ratios follow the table.
  bench::register_against_floor("BM_LessonSave", BM_LessonSave, {1, 10, 64});
  return bench::run_against_floor(argc, argv, "BM_LessonSave");
}
