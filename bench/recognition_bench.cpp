// One recognition of a 1280 x 200 strip of writing through hw_recognize, once
// the Tesseract model is loaded: the time a teacher waits after lifting the
// pen, less the front end's share.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/core.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

std::string strip_png() {
  std::ifstream in(fs::path(VELLORA_SOURCE_DIR) / "tests/fixtures/recognition/strip_1280x200.png", std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_RecognizeStrip(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("vellora-bench-recognition-" + std::to_string(::getpid()));
  auto core = Core::create(dir, std::make_unique<MemorySecretStore>());
  if (!core) return state.SkipWithError("core");
  IpcRequest request{"hw_recognize", strip_png(), {{"x-formula", "0"}}, true};
  if (request.body.empty()) return state.SkipWithError("fixture missing");
  // The first call loads the model; it is not what is measured.
  auto first = (*core)->invoke_and_wait(request);
  if (first.kind != IpcReply::Kind::Json) return state.SkipWithError(first.body.c_str());
  for (auto _ : state) {
    auto reply = (*core)->invoke_and_wait(request);
    if (reply.kind != IpcReply::Kind::Json) return state.SkipWithError(reply.body.c_str());
  }
  state.SetLabel(first.body);
  core->reset();
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_RecognizeStrip)->Unit(benchmark::kMillisecond)->MinTime(3.0);

BENCHMARK_MAIN();
