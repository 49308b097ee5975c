// Handwriting recognition through hw_recognize.
//
// BM_RecognizeStrip: one recognition of a 1280 x 200 strip of writing once
// the Tesseract model is loaded: the time a teacher waits after lifting the
// pen, less the front end's share.
//
// BM_PeakMemory: the peak resident memory of a fresh process that starts the
// core and recognises one picture, for the strip, the largest picture the
// front end sends (2,200 x 1,500) saved in colour at 16 bits a channel, and a
// 6,300 x 6,300 picture of 16 bits a channel, which is refused. The pictures
// are made with ImageMagick's `convert`; "startup only" is the same process
// without a recognition.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_measure.h"
#include "lib/core.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

const fs::path kStrip = fs::path(VELLORA_SOURCE_DIR) / "tests/fixtures/recognition/strip_1280x200.png";

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path scratch_dir() {
  return fs::temp_directory_path() / ("vellora-bench-recognition-" + std::to_string(::getpid()));
}

void BM_RecognizeStrip(benchmark::State& state) {
  fs::path dir = scratch_dir();
  auto core = Core::create(dir, std::make_unique<MemorySecretStore>());
  if (!core) return state.SkipWithError("core");
  IpcRequest request{"hw_recognize", read_bytes(kStrip), {{"x-formula", "0"}}, true};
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

// The picture of case `n`, made once; empty for "startup only".
fs::path picture(int n, const fs::path& dir) {
  fs::create_directories(dir);
  auto made = [&](const char* name, const std::string& args) -> fs::path {
    fs::path out = dir / name;
    if (!fs::exists(out)) {
      std::string command = "convert " + args + " PNG64:'" + out.string() + "' 2>/dev/null";
      if (std::system(command.c_str()) != 0) return {};
    }
    return out;
  };
  switch (n) {
    case 1: return kStrip;
    case 2: return made("largest.png", "'" + kStrip.string() + "' -resize '2200x1500!' -depth 16");
    case 3: return made("huge.png", "-size 6300x6300 xc:white -depth 16");
    default: return {};
  }
}

// Runs one recognition in a child process and answers its peak resident
// memory in MiB, or -1.
double child_peak_mib(const std::string& image, const fs::path& data_dir) {
  Measure m = in_child([&] {
    auto core = Core::create(data_dir, std::make_unique<MemorySecretStore>());
    if (!core) return false;
    if (!image.empty()) (void)(*core)->invoke_and_wait(IpcRequest{"hw_recognize", image, {{"x-formula", "0"}}, true});
    return true;
  });
  return m.ok ? static_cast<double>(m.peak_rss_kb) / 1024.0 : -1;
}

void BM_PeakMemory(benchmark::State& state) {
  fs::path dir = scratch_dir();
  fs::path path = picture(static_cast<int>(state.range(0)), dir / "pictures");
  std::string image = path.empty() ? std::string() : read_bytes(path);
  if (state.range(0) != 0 && image.empty()) return state.SkipWithError("picture not made (is ImageMagick installed?)");
  double peak = 0;
  for (auto _ : state) peak = std::max(peak, child_peak_mib(image, dir / "data"));
  if (peak < 0) return state.SkipWithError("child failed");
  static const char* const kNames[] = {"startup only", "strip 1280x200", "2200x1500 RGBA 16-bit",
                                       "6300x6300 16-bit (refused)"};
  state.SetLabel(kNames[state.range(0)]);
  state.counters["peak_MiB"] = peak;
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_RecognizeStrip)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PeakMemory)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
