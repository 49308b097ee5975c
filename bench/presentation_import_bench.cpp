// Presentation import of 60 slides with one 300 KB picture each, against the
// floor of `unzip -p` of the same package's entries, in the same run. Each
// step runs in a child process of its own, so its peak resident memory is
// its own; every step runs five times, interleaved, and the median counts.
//
// The pictures are random bytes, as photographs are to deflate. Each import
// goes into a fresh lesson folder, so every picture is written.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include <zip.h>

#include "child_measure.h"
#include "lesson_bench_support.h"
#include "services/pptx/presentation_import.h"
#include "util/clock.h"

namespace fs = std::filesystem;
using namespace vellora;

namespace {

constexpr int kSlides = 60;
constexpr std::size_t kPictureBytes = 300 << 10;
constexpr int kRounds = 5;

std::string slide_xml(int n) {
  return "<?xml version=\"1.0\"?><p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Trang " + std::to_string(n) +
         "</a:t></a:r></a:p><a:p><a:r><a:t>Nội dung của trang " + std::to_string(n) +
         "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

std::string rels_xml(int n) {
  return "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/image\" Target=\"../media/image" +
         std::to_string(n) + ".jpg\"/></Relationships>";
}

void write_package(const fs::path& path) {
  std::mt19937_64 rng(11);
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) std::abort();
  std::vector<std::string> keep;  // libzip reads the buffers when the archive is closed
  keep.reserve(kSlides * 3);
  auto add = [&](const std::string& name, std::string bytes) {
    keep.push_back(std::move(bytes));
    zip_source_t* s = zip_source_buffer(za, keep.back().data(), keep.back().size(), 0);
    if (!s || zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) std::abort();
  };
  for (int n = 1; n <= kSlides; ++n) {
    add("ppt/slides/slide" + std::to_string(n) + ".xml", slide_xml(n));
    add("ppt/slides/_rels/slide" + std::to_string(n) + ".xml.rels", rels_xml(n));
    std::string picture(kPictureBytes, '\0');
    for (std::size_t at = 0; at + 8 <= picture.size(); at += 8) {
      std::uint64_t v = rng();
      std::memcpy(picture.data() + at, &v, 8);
    }
    add("ppt/media/image" + std::to_string(n) + ".jpg", std::move(picture));
  }
  if (zip_close(za) != 0) std::abort();
}

Measure unzip_p(const fs::path& package) {
  return in_child([&] {
    int null = ::open("/dev/null", O_WRONLY);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) return false;
    std::string tool = "unzip", flag = "-p", file = package.string();
    char* argv[] = {tool.data(), flag.data(), file.data(), nullptr};
    ::execvp(argv[0], argv);
    return false;
  });
}

Measure import(const fs::path& package, const fs::path& data_dir) {
  return in_child([&] {
    Config config;
    AssetStore assets(config);
    LessonStore lessons(data_dir, assets, config);
    FileTokenRegistry tokens(std::make_shared<SystemClock>(), config);
    auto token = tokens.issue_file_token(package, false);
    if (!token) return false;
    auto result = PresentationImporter(tokens, lessons, assets).import_presentation("les_bench", *token);
    return result && result->find("\"assetHash\"") != std::string::npos;
  });
}

}  // namespace

int main() {
  fs::path root = bench::fresh_dir("presentation");
  fs::path package = root / "slides.pptx";
  write_package(package);
  double file_mb = static_cast<double>(fs::file_size(package)) / 1048576.0;
  std::printf("package: %d slides, %d pictures of %zu KB, %.1f MB\n", kSlides, kSlides, kPictureBytes >> 10, file_mb);

  std::vector<Measure> ours, floor;
  for (int round = 0; round < kRounds; ++round) {
    fs::path data = root / ("data" + std::to_string(round));
    ours.push_back(import(package, data));
    floor.push_back(unzip_p(package));
    fs::remove_all(data);
  }
  Measure m = median(ours), f = median(floor);
  std::printf(
      "import   vellora %6.3f s %7.1f MB peak | unzip -p %6.3f s %7.1f MB peak | ratio %.2f | peak %.2f x file%s\n",
      m.seconds, m.peak_rss_kb / 1024.0, f.seconds, f.peak_rss_kb / 1024.0, m.seconds / f.seconds,
      m.peak_rss_kb / 1024.0 / file_mb, m.ok && f.ok ? "" : "  (FAILED)");
  fs::remove_all(root);
  return 0;
}
