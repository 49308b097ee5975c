#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "services/assets/asset_store.h"
#include "services/document/sha256.h"
#include "support/gate.h"
#include "support/listing_fault.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace

TEST(AssetStore, StoresByContentAndLowerCasesTheExtension) {
  TempDir dir;
  AssetStore store{Config{}};
  auto empty = store.put(dir.path(), "", "png");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(empty->asset_hash, kEmptySha);
  EXPECT_EQ(empty->bytes, 0u);
  EXPECT_TRUE(fs::is_regular_file(dir / ("assets/" + kEmptySha + ".png")));

  auto upper = store.put(dir.path(), "pixels", "PNG");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->ext, "png");
  EXPECT_EQ(upper->mime, "image/png");
  fs::path file = dir / ("assets/" + upper->asset_hash + ".png");
  auto written = fs::last_write_time(file);
  auto again = store.put(dir.path(), "pixels", "png");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *upper);
  EXPECT_EQ(fs::last_write_time(file), written);
  EXPECT_EQ(asset_ref_to_json_value(*upper).dump(),
            "{\"assetHash\":\"" + upper->asset_hash + "\",\"ext\":\"png\",\"mime\":\"image/png\",\"bytes\":6}");
}

TEST(AssetStore, RefusesBeforeWritingAnything) {
  TempDir dir;
  AssetStore store{Config{}};
  std::string big(Config{}.asset_max_bytes + 1, 'x');
  auto too_large = store.put(dir.path(), big, "");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().code, ErrorCode::TooLarge);
  EXPECT_EQ(std::get<double>(too_large.error().detail.at("maxMb")), 100);
  for (std::string ext : {"", "p.g", "pn-g", "abcdefghijklmnopq", "ảnh"}) {
    auto r = store.put(dir.path(), "x", ext);
    ASSERT_FALSE(r) << ext;
    EXPECT_EQ(r.error().message, "Đuôi tệp tài nguyên không hợp lệ") << ext;
  }
  EXPECT_FALSE(fs::exists(dir / "assets"));
  big.pop_back();
  EXPECT_TRUE(store.put(dir.path(), big, "bin"));
}

// A check runs beside the hashing and the write: the content gets its name
// only once the check has passed, and a refusal leaves no file behind,
// temporary or not, nor one for the shut-down to remove.
TEST(AssetStore, NamesOnlyWhatItsCheckPasses) {
  TempDir dir;
  AssetStore store{Config{}};
  auto refuse = [] { return Status{fail(app_error_input("refused"))}; };
  auto pass = [] { return Status{}; };
  auto files = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "assets", ec)) names.push_back(e.path().filename().string());
    return names;
  };
  auto refused = store.put(dir.path(), "not a picture", "png", refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "refused");
  EXPECT_EQ(files(), std::vector<std::string>{});

  auto taken = store.put(dir.path(), "a picture", "png", pass);
  ASSERT_TRUE(taken) << taken.error().message;
  const std::string name = taken->asset_hash + ".png";
  EXPECT_EQ(files(), std::vector<std::string>{name});
  // Present already, the same bytes are still refused, and the file kept.
  auto again = store.put(dir.path(), "a picture", "png", refuse);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "refused");
  EXPECT_EQ(files(), std::vector<std::string>{name});
  // A refusal comes first, whatever else fails beside it.
  auto both = store.put(dir.path(), "x", "p.g", refuse);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, "refused");
  // Only the file taken was written, and nothing saved names it.
  EXPECT_EQ(store.drop_unsaved(), 1u);
}

// An import killed before its rename leaves its whole picture under a
// temporary name; the next import into that lesson, of any picture, takes
// it away.
TEST(AssetStore, AKilledImportsFileGoesAtTheNextImportIntoItsLesson) {
  TempDir dir;
  const std::string killed(300000, 'k'), next(1000, 'n');
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  auto leftovers = [&] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "assets", ec))
      if (e.path().extension() == ".tmp") found.push_back(e.path());
    return found;
  };
  pid_t pid = ::fork();
  if (pid == 0) {
    AssetStore store{Config{}};
    // Judged once its bytes are all written, and never answered.
    auto check = [&] {
      for (;;) {
        auto found = leftovers();
        std::error_code ec;
        if (found.size() == 1 && fs::file_size(found[0], ec) == killed.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      char byte = 'w';
      if (::write(ready[1], &byte, 1) != 1) ::_exit(2);
      for (;;) ::pause();
      return Status{};
    };
    (void)store.put(dir.path(), killed, "png", check);
    ::_exit(3);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(leftovers().size(), 1u);
  EXPECT_TRUE(leftovers()[0].filename().string().starts_with(sha256_hex(killed) + ".png."));

  AssetStore store{Config{}};
  auto ref = store.put(dir.path(), next, "png");
  ASSERT_TRUE(ref) << ref.error().message;
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(vellora::test::read_text(dir / ("assets/" + ref->asset_hash + ".png")), next);
}

TEST(AssetStore, NeverReplacesAFilePresentUnderItsName) {
  TempDir dir;
  AssetStore store{Config{}};
  std::string hash = sha256_hex("real");
  vellora::test::write_text(dir / ("assets/" + hash + ".jpg"), "placed by hand");
  auto r = store.put(dir.path(), "real", "jpg");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes, 4u);
  EXPECT_EQ(vellora::test::read_text(dir / ("assets/" + hash + ".jpg")), "placed by hand");
}

TEST(AssetStore, ConcurrentStoresOfOneContentBothSucceed) {
  TempDir dir;
  AssetStore store{Config{}};
  std::string bytes(8 << 20, 'q');
  vellora::test::Gate start;
  std::vector<Result<AssetRef>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) {
    threads.emplace_back([&] {
      start.wait();
      r = store.put(dir.path(), bytes, "mp4");
    });
  }
  start.open();
  for (auto& t : threads) t.join();
  for (auto& r : results) ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(fs::file_size(dir / ("assets/" + results[0]->asset_hash + ".mp4")), bytes.size());
}

TEST(AssetStore, PathAndTypeTables) {
  TempDir dir;
  AssetStore store{Config{}};
  std::string hash = sha256_hex("x");
  auto upper_hash = hash;
  for (auto& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(asset_file_path(dir.path(), upper_hash, "png").error().code, ErrorCode::Id);
  EXPECT_EQ(asset_file_path(dir.path(), hash, "PNG")->filename().string(), hash + ".PNG");

  struct Case {
    std::string_view in, out;
  };
  for (auto c : {Case{"JPEG", "image/jpeg"}, Case{"jpg", "image/jpeg"}, Case{"", "application/octet-stream"},
                 Case{"tiff", "application/octet-stream"}, Case{"glb", "model/gltf-binary"}}) {
    EXPECT_EQ(asset_mime_for_ext(c.in), c.out) << c.in;
  }
  for (auto c : {Case{"image/jpg", "jpg"}, Case{"IMAGE/PNG", "bin"}, Case{"image/png; q=1", "bin"},
                 Case{"image/bmp", "bin"}, Case{"video/webm", "webm"}}) {
    EXPECT_EQ(asset_ext_for_mime(c.in), c.out) << c.in;
  }
}

TEST(AssetStore, DataUrlDecoding) {
  struct Case {
    std::string text;
    std::optional<std::string> mime;
    std::string bytes;
  };
  std::vector<Case> cases = {
      {"data:image/png;base64,", "image/png", ""},
      {"data:;base64,AAAA", "", std::string(3, '\0')},
      {"data:text/plain;charset=utf-8;base64,aGk=", "text/plain", "hi"},
      {"data:image/png,AAAA", std::nullopt, ""},
      {"DATA:image/png;base64,AAAA", std::nullopt, ""},
      {"data:image/png;base64,AAAAAA", std::nullopt, ""},
      {"data:image/png;base64,AA\nAA", std::nullopt, ""},
      {"data:image/png;base64,aGl=", std::nullopt, ""},  // leftover bits
      {"data:image/png;base64,-_AA", std::nullopt, ""},
      {"data:image/png;x=a,b;base64,AAAA", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = asset_data_url(c.text);
    ASSERT_EQ(r.has_value(), c.mime.has_value()) << c.text;
    if (!r) continue;
    EXPECT_EQ(r->mime, *c.mime) << c.text;
    EXPECT_EQ(r->bytes, c.bytes) << c.text;
  }
}

TEST(AssetStore, SizeCountsOnlyFilesDirectlyInAssets) {
  TempDir dir;
  AssetStore store{Config{}};
  EXPECT_EQ(lesson_assets_size(dir.path()), 0u);
  vellora::test::write_text(dir / "assets/a.png", "12345");
  vellora::test::write_text(dir / "assets/b.png.tmp", "123");
  vellora::test::write_text(dir / "assets/sub/big.bin", std::string(1000, 'x'));
  EXPECT_EQ(lesson_assets_size(dir.path()), 8u);
}

// What was stored for a notebook and never saved in it goes; what a save
// names, what another folder's save names and what was there before stays.
TEST(AssetStore, DropUnsavedRemovesOnlyFilesItWroteThatNoSaveNames) {
  TempDir dir;
  fs::path lesson = dir / "lesson";
  fs::path other = dir / "other";
  fs::create_directories(lesson / "assets");
  fs::create_directories(other / "assets");
  std::ofstream(lesson / ("assets/" + sha256_hex("before") + ".png")) << "before";
  AssetStore store{Config{}};
  auto saved = store.put(lesson, "saved", "png");
  auto previous = store.put(lesson, "previous", "jpg");
  auto given_up = store.put(lesson, "given up", "png");
  auto elsewhere = store.put(other, "elsewhere", "png");
  auto before = store.put(lesson, "before", "png");
  ASSERT_TRUE(saved && previous && given_up && elsewhere && before);
  std::ofstream(lesson / "lesson.json") << "{\"assetHash\":\"" << saved->asset_hash << "\"}";
  std::ofstream(lesson / "lesson.prev.json") << "{\"assetHash\":\"" << previous->asset_hash << "\"}";
  std::ofstream(other / "lesson.json") << "{\"assetHash\":\"" << elsewhere->asset_hash << "\"}";

  EXPECT_EQ(store.drop_unsaved(), 1u);
  auto present = [&](const fs::path& folder, const AssetRef& ref) {
    return fs::exists(folder / "assets" / (ref.asset_hash + "." + ref.ext));
  };
  EXPECT_TRUE(present(lesson, *saved));
  EXPECT_TRUE(present(lesson, *previous));
  EXPECT_FALSE(present(lesson, *given_up));
  EXPECT_TRUE(present(other, *elsewhere));
  EXPECT_TRUE(present(lesson, *before));
  // Each file is looked at once: a later call has nothing of its own.
  EXPECT_EQ(store.drop_unsaved(), 0u);
}

// A lesson folder that cannot be listed whole may hold, past the point
// where its listing failed, the save that names a picture: nothing of it
// is removed on what was read, neither that picture nor the one no save
// names.
TEST(AssetStore, DropsNothingOfALessonFolderWhoseListingFailsMidway) {
  TempDir dir;
  fs::path lesson = dir / "lesson";
  AssetStore store{Config{}};
  auto saved = store.put(lesson, "saved", "png");
  auto given_up = store.put(lesson, "given up", "png");
  ASSERT_TRUE(saved && given_up);
  std::ofstream(lesson / "lesson.json") << "{}";
  std::ofstream(lesson / "lesson.prev.json") << "{}";
  // The save that names the picture is the one the listing reaches last,
  // where it fails; the other one, read before, names nothing.
  const auto order = test::listing_order(lesson);
  const std::vector<std::string> saves = {"lesson.json", "lesson.prev.json"};
  auto later = std::find_first_of(order.rbegin(), order.rend(), saves.begin(), saves.end());
  ASSERT_NE(later, order.rend());
  std::ofstream(lesson / *later) << "{\"assetHash\":\"" << saved->asset_hash << "\"}";
  {
    test::ListingFault fault(lesson, *later);
    EXPECT_EQ(store.drop_unsaved(), 0u);
    EXPECT_EQ(fault.failures(), 1);
  }
  EXPECT_TRUE(fs::exists(lesson / "assets" / (saved->asset_hash + ".png")));
  EXPECT_TRUE(fs::exists(lesson / "assets" / (given_up->asset_hash + ".png")));
}
