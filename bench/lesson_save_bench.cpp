// lesson_save through the dispatcher against the durable-write floor, for
// documents of 1, 10 and 64 MB, with the peak memory of one save measured
// in a fresh process. Prints each size's ratio to the floor last.
//
// Then documents heavy in nesting, each with its peak memory beside its
// size: 10 MB of arrays nested 256 deep, which a save takes, and 10 MB
// nested 5 million deep in one run, which it refuses.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "lesson_bench_support.h"
#include "lib/core.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

// A save's request for a document, made once: the document itself is not
// kept, so a probe's heap holds the request alone.
struct SaveRequest {
  explicit SaveRequest(const std::string& text)
      : body(bench::save_body(bench::kLessonId, text)), doc_bytes(static_cast<double>(text.size())) {}
  std::string body;
  double doc_bytes;
};

// Times one save of `request` an iteration; whether the last one was taken.
bool time_saves(benchmark::State& state, Core& core, const SaveRequest& request) {
  bool saved = true;
  for (auto _ : state) {
    state.PauseTiming();
    IpcRequest ipc{"lesson_save", request.body, {}};
    state.ResumeTiming();
    saved = core.invoke_and_wait(std::move(ipc)).kind == IpcReply::Kind::Json;
  }
  return saved;
}

void BM_LessonSave(benchmark::State& state) {
  fs::path dir = bench::fresh_dir("save");
  auto core = Core::create(dir, std::make_unique<MemorySecretStore>());
  if (!core) return state.SkipWithError("core");
  SaveRequest request(bench::lesson_text_of(state.range(0)));
  // Untimed: the lesson's first save, so every timed one replaces a current
  // file and keeps it as the previous one.
  (*core)->invoke_and_wait({"lesson_save", request.body, {}});
  if (!time_saves(state, **core, request)) return state.SkipWithError("save refused");
  state.counters["doc_MB"] = request.doc_bytes / (1 << 20);
  // Once per size: the probe runs a save of its own in a fresh process.
  if (state.range(1) == 0) state.counters["peak_x_doc"] = bench::run_probe("save", state.range(0));
  fs::remove_all(dir);
}

// Arguments: the depth of the nests and the size in MB.
void BM_LessonSaveNested(benchmark::State& state) {
  fs::path dir = bench::fresh_dir("save-nested");
  auto core = Core::create(dir, std::make_unique<MemorySecretStore>());
  if (!core) return state.SkipWithError("core");
  SaveRequest request(bench::make_nested_lesson_text(bench::kLessonId, static_cast<std::size_t>(state.range(0)),
                                                     static_cast<std::size_t>(state.range(1)) << 20));
  state.counters["saved"] = time_saves(state, **core, request);
  state.counters["doc_MB"] = request.doc_bytes / (1 << 20);
  state.counters["peak_x_doc"] =
      bench::run_probe("nested " + std::to_string(state.range(0)) + " " + std::to_string(state.range(1)));
  fs::remove_all(dir);
}

// One save of a lesson that already has a current and a previous file: the
// resident memory it adds, over the request it was handed. With `depth`,
// the lesson is nested that deep and the save is its first, in a heap that
// no earlier save has grown; a save that refuses it counts the same.
int probe(long mb, std::optional<std::size_t> depth = std::nullopt) {
  fs::path dir = bench::fresh_dir("probe");
  auto core = Core::create(dir, std::make_unique<MemorySecretStore>());
  if (!core) return 1;
  auto size = static_cast<std::size_t>(mb) << 20;
  std::optional<SaveRequest> request(depth ? bench::make_nested_lesson_text(bench::kLessonId, *depth, size)
                                           : bench::make_lesson_text(bench::kLessonId, size));
  for (int i = 0; i < (depth ? 0 : 2); ++i) (*core)->invoke_and_wait({"lesson_save", request->body, {}});
  IpcRequest ipc{"lesson_save", request->body, {}};
  double doc_bytes = request->doc_bytes;
  request.reset();
  long growth = bench::peak_growth_bytes([&] { (*core)->invoke_and_wait(std::move(ipc)); });
  std::printf("%.2f\n", static_cast<double>(growth) / doc_bytes);
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--probe") == 0) return probe(std::atol(argv[3]));
  if (argc == 5 && std::strcmp(argv[1], "--probe") == 0) {
    return probe(std::atol(argv[4]), static_cast<std::size_t>(std::atol(argv[3])));
  }
  // The floor and the command take turns at each size, so both meet the
  // machine's load of the same moment; the ratios follow the table.
  bench::register_against_floor("BM_LessonSave", BM_LessonSave, {1, 10, 64});
  bench::register_nested("BM_LessonSaveNested", BM_LessonSaveNested);
  return bench::run_against_floor(argc, argv, "BM_LessonSave");
}
