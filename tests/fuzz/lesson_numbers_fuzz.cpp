// libFuzzer target: the save-then-open road. The input is put into a lesson
// as the elements of one array; when the save accepts the text, the open
// must succeed and give back the same values as a reference parse of the
// saved text (objects compared by name, numbers by value).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "services/lesson_store/lesson_store.h"

namespace {

const std::filesystem::path& data_dir() {
  // tmpfs where there is one: every save flushes two files to the device.
  static const std::filesystem::path dir = [] {
    std::filesystem::path base =
        std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    auto d = base / ("vellora-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string values(reinterpret_cast<const char*>(data), size);
  std::string text =
      R"({"schemaVersion":2,"id":"les_1","title":"t","pages":[{"id":"pg_1","strokes":[]}],"zoom":[)" + values + "]}";
  std::filesystem::remove_all(data_dir() / "lessons");
  static vellora::AssetStore assets{vellora::Config{}};
  static vellora::LessonStore store{data_dir(), assets, vellora::Config{}};
  if (!store.save("les_1", text)) return 0;
  auto opened = store.open("les_1");
  if (!opened) std::abort();
  auto saved = nlohmann::json::parse(text, nullptr, false);
  auto reopened = nlohmann::json::parse(opened->json, nullptr, false);
  // The reference refuses a lone surrogate escape, which the save keeps;
  // then the opened text must keep it too.
  if (saved.is_discarded() != reopened.is_discarded()) std::abort();
  if (!saved.is_discarded() && saved != reopened) std::abort();
  return 0;
}
