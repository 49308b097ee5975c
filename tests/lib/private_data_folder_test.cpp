// The data folder holds the lessons, the logs and the class rosters with the
// students' names: no other local account may read it. A fresh folder is
// made the user's alone under the usual umask, with every file in it; the
// default folder, which an older version made open to others, still works,
// and is closed to them at the next start when it is the user's own. A
// folder the user names and that is there already keeps its mode: sharing
// it is the user's choice.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "platform/known_folders.h"
#include "support/env_setting.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

using namespace vellora;
using json = nlohmann::json;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The process umask set for a test's length.
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string doc(const std::string& id) {
  return json{
      {"schemaVersion", 2}, {"id", id}, {"title", "Phân số"}, {"pages", {{{"id", "pg_1"}, {"strokes", json::array()}}}}}
      .dump();
}

// A lesson with a picture, a roster, a crash summary and the command log:
// a file of every kind the core writes in its folder.
void use(Core& core) {
  auto call = [&](IpcRequest request) {
    auto reply = core.invoke_and_wait(std::move(request));
    EXPECT_NE(reply.kind, IpcReply::Kind::Error) << request.command << ": " << reply.body;
    EXPECT_NE(reply.kind, IpcReply::Kind::Refusal) << request.command << ": " << reply.body;
  };
  call({"lesson_save", json{{"id", "les_1"}, {"json", doc("les_1")}}.dump(), {}});
  call({"lesson_save", json{{"id", "les_1"}, {"json", doc("les_1")}}.dump(), {}});
  call({"asset_put", test::png_picture(), {{"x-lesson-id", "les_1"}, {"x-ext", "png"}}, true});
  call({"roster_add", json{{"classLabel", "5A"}, {"name", "Nguyễn Văn An"}}.dump(), {}});
  call({"telemetry_record_error", json{{"module", "board.ts"}, {"code", "E_X"}, {"detail", "lỗi"}}.dump(), {}});
}

// Every regular file under `dir` that another account could read or write.
std::vector<std::string> files_open_to_others(const fs::path& dir) {
  std::vector<std::string> open;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    mode_t mode = mode_of(entry.path());
    if ((mode & 077) != 0) open.push_back(fs::relative(entry.path(), dir).string() + " " + std::to_string(mode));
  }
  return open;
}

}  // namespace

TEST(PrivateDataFolder, AFreshFolderAndEveryFileInItAreTheUsersAlone) {
  Umask usual(022);
  TempDir dir;
  fs::path data = dir / "parent/data";
  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  ASSERT_TRUE(core) << core.error().message;
  use(**core);
  EXPECT_EQ(mode_of(data), 0700u);
  // While the core runs, so the index's side files are there too.
  EXPECT_TRUE(fs::exists(data / "index.sqlite-wal"));
  EXPECT_TRUE(fs::exists(data / "logs/app.log"));
  EXPECT_TRUE(fs::exists(data / "logs/last-crash.json"));
  EXPECT_EQ(files_open_to_others(data), std::vector<std::string>{});
  // The parents are ordinary folders.
  EXPECT_EQ(mode_of(dir / "parent"), 0755u);
}

TEST(PrivateDataFolder, AnOlderOpenDefaultFolderStillWorksAndIsClosedToOthers) {
  Umask usual(022);
  TempDir dir;
  test::EnvSetting data_home("XDG_DATA_HOME", (dir / "share").c_str());
  fs::path data = *default_data_dir();
  {
    auto core = Core::create(data, std::make_unique<MemorySecretStore>());
    ASSERT_TRUE(core) << core.error().message;
    use(**core);
  }
  // As an older version left it.
  fs::permissions(data, fs::perms(0755));
  fs::permissions(data / "index.sqlite", fs::perms(0644));
  fs::permissions(data / "lessons/les_1/lesson.json", fs::perms(0644));

  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  ASSERT_TRUE(core) << core.error().message;
  EXPECT_EQ(mode_of(data), 0700u);
  auto opened = (*core)->invoke_and_wait({"lesson_open", R"({"id":"les_1"})", {}});
  EXPECT_EQ(opened.kind, IpcReply::Kind::Json) << opened.body;
  use(**core);
  // The files inside are left as they were: the closed folder keeps them.
  EXPECT_EQ(mode_of(data / "index.sqlite"), 0644u);
}

TEST(PrivateDataFolder, AFolderOfAnotherOwnerKeepsItsMode) {
  TempDir dir;
  fs::path data = dir / "data";
  fs::create_directory(data);
  fs::permissions(data, fs::perms(0755));
  if (::chown(data.c_str(), 4242, 4242) != 0) GTEST_SKIP() << "giving the folder away needs root";
  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  ASSERT_TRUE(core) << core.error().message;
  EXPECT_EQ(mode_of(data), 0755u);
}

TEST(PrivateDataFolder, AFolderTheUserNamesKeepsItsMode) {
  for (mode_t shared : {02775u, 01777u, 0755u}) {
    SCOPED_TRACE(shared);
    TempDir dir;
    // Not the default folder, wherever that is.
    test::EnvSetting data_home("XDG_DATA_HOME", (dir / "share").c_str());
    fs::path data = dir / "group-data";
    fs::create_directory(data);
    ASSERT_EQ(::chmod(data.c_str(), shared), 0);
    ASSERT_EQ(mode_of(data), shared);
    auto core = Core::create(data, std::make_unique<MemorySecretStore>());
    ASSERT_TRUE(core) << core.error().message;
    auto listed = (*core)->invoke_and_wait({"library_list", R"({"all":true})", {}});
    EXPECT_EQ(listed.kind, IpcReply::Kind::Json) << listed.body;
    use(**core);
    EXPECT_EQ(mode_of(data), shared);
  }
}
