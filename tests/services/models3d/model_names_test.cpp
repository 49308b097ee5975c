/*
 * Checks the naming rules that tie model ids and picked files to the .obj names in the cache
 * folder. The tests are tables of inputs with expected results for free functions that keep no
 * state between calls. Only the listing test touches the disk, in a temporary folder of its own.
 */
#include "services/models3d/model_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::TempDir;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

const std::string kBadLength = "Mã mô hình NVIDIA không hợp lệ";
const std::string kBadChars = "Mã mô hình NVIDIA chứa ký tự không được phép";

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ModelNames, ModelIdsAreJudgedByLengthFirstThenCharacters) {
  struct Case {
    std::string id;
    std::optional<std::string> message;
  };
  // Length counts bytes and 160 is still allowed. "ă" takes two, so 80 of them pass the length
  // check and fail on characters, while 81 make 162 and fail on length. The last row breaks both
  // rules and reports length.
  const Case cases[] = {
      {"", kBadLength},
      {std::string(161, 'a'), kBadLength},
      {std::string(160, 'a'), std::nullopt},
      {"Chair_01-b", std::nullopt},
      {"a.b", kBadChars},
      {"a b", kBadChars},
      {"a/b", kBadChars},
      {"..", kBadChars},
      {repeat("ă", 80), kBadChars},   // 160 bytes
      {repeat("ă", 81), kBadLength},  // 162 bytes
      {std::string(161, '.'), kBadLength},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_model_id(c.id), c.message) << c.id;
}

TEST(ModelNames, ListingKeepsLowerCaseObjStemsInByteOrder) {
  TempDir dir;
  EXPECT_TRUE(list_cached_models(dir / "not-yet").empty());

  for (const char* name : {"b.obj", "A.obj", "a.obj", "c.OBJ", ".obj", "m.usd", "a_tmp.obj", "local_x.obj", "z.Obj"})
    write_text(dir / name, "v 0 0 0\n");
  fs::create_directory(dir / "folder.obj");
  // Only the name decides, so a folder ending in ".obj" is listed too. Byte order puts "A" before
  // "a".
  EXPECT_EQ(list_cached_models(dir.path()), (std::vector<std::string>{"A", "a", "a_tmp", "b", "folder", "local_x"}));
}

TEST(ModelNames, PickedFilesGetCleanedCacheNames) {
  // The cut at 80 counts characters, as the two-byte "ô" shows. A name that is empty or not valid
  // UTF-8 gets the fallback.
  const std::pair<fs::path, std::string> cases[] = {
      {"/home/u/Bài giảng.usd", "local_B_i_gi_ng.obj"},
      {"/home/u/scene.v2.usdc", "local_scene_v2.obj"},
      {"/home/u/.usd", "local__usd.obj"},
      {"/home/u/plain", "local_plain.obj"},
      {"/home/u/" + std::string(100, 'x') + ".usda", "local_" + std::string(80, 'x') + ".obj"},
      {"/home/u/" + repeat("ô", 100) + ".usd", "local_" + std::string(80, '_') + ".obj"},
      {"/home/u/bad\xff.usd", "local_local_model.obj"},
      {"/home/u/", "local_local_model.obj"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(local_model_file_name(path), name) << path;
  EXPECT_EQ(model_name_slug(""), "");
  EXPECT_EQ(model_name_slug("a b-c_d😀"), "a_b-c_d_");
}

}  // namespace
