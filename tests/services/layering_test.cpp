// The service folders form layers: a file includes services only from its
// own folder or from a lower layer, so the document layer knows no store and
// the stores know neither the index nor the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

// Lower numbers sit lower; folders on one level do not include each other.
const std::map<std::string, int> kLayers = {
    {"config", 0},     {"document", 1}, {"feedback", 1},     {"files", 1},    {"recognition", 1}, {"ai_cli", 1},
    {"models3d", 1},   {"assets", 2},   {"telemetry", 4},    {"index_db", 3}, {"migrate", 3},     {"key_store", 1},
    {"ai_limiter", 4}, {"ai_proxy", 5}, {"lesson_store", 4}, {"library", 5},  {"pptx", 5},        {"update", 4},
    {"backup", 6},     {"erase", 6},    {"state", 7},
};

}  // namespace

TEST(ServiceLayers, IncludesRunOnlyDownward) {
  fs::path root = fs::path(VELLORA_SOURCE_DIR) / "src/services";
  const std::regex include(R"re(^\s*#\s*include\s+"services/([a-z_0-9]+)/)re");
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string folder = fs::relative(entry.path(), root).begin()->string();
    auto own = kLayers.find(folder);
    ASSERT_NE(own, kLayers.end()) << "services/" << folder << " has no place in the layer table";
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include) || m[1] == folder) continue;
      auto used = kLayers.find(m[1]);
      ASSERT_NE(used, kLayers.end()) << line;
      EXPECT_LT(used->second, own->second) << entry.path().string() << ": " << line;
    }
  }
  EXPECT_GT(files, 0);
}
