// At its close the core removes the pictures it stored in this run that no
// saved notebook names. Whenever it cannot tell for sure what a notebook
// names, or a command still running may yet save one, it removes nothing:
// a real core on a real data folder, its pictures put and its notebooks
// saved through commands.
//
// A folder or file closed by its permissions is closed only to a process
// without the capabilities that let root read anyway, so those cases run
// the whole core in a child that gives them up first.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <iostream>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/fake_ocr_engine.h"
#include "support/gate.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

using namespace vellora;
using namespace std::chrono_literals;
using json = nlohmann::json;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A notebook of one page that shows the pictures `hashes` (PNG files).
std::string save_body(const std::string& id, const std::vector<std::string>& hashes) {
  json images = json::array();
  for (const auto& hash : hashes) {
    images.push_back({{"id", "im_" + hash.substr(0, 8)}, {"assetHash", hash}, {"ext", "png"}});
  }
  json doc = {{"schemaVersion", 2},
              {"id", id},
              {"title", "Bài " + id},
              {"pages", {{{"id", "pg_1"}, {"strokes", json::array()}, {"images", images}}}}};
  return json{{"id", id}, {"json", doc.dump()}}.dump();
}

// The hash of `picture` stored into notebook `id`, or an empty text.
std::string put_picture(Core& core, const std::string& id, const std::string& picture) {
  auto reply = core.invoke_and_wait({"asset_put", picture, {{"x-lesson-id", id}, {"x-ext", "png"}}, true});
  if (reply.kind != IpcReply::Kind::Json) {
    std::cerr << "put into " << id << ": " << reply.body << std::endl;
    return "";
  }
  return json::parse(reply.body)["assetHash"];
}

bool saved(Core& core, const std::string& id, const std::vector<std::string>& hashes) {
  auto reply = core.invoke_and_wait({"lesson_save", save_body(id, hashes), {}});
  if (reply.kind != IpcReply::Kind::Json) std::cerr << "save of " << id << ": " << reply.body << std::endl;
  return reply.kind == IpcReply::Kind::Json;
}

fs::path picture_file(const fs::path& data, const std::string& id, const std::string& hash) {
  return data / "lessons" / id / "assets" / (hash + ".png");
}

// What the notebook's folder is made unreadable by, once its picture is saved.
enum class Closed { LessonFolder, CurrentSave };

// In the child, without root's reading powers: a picture saved in les_1's
// current save only and one stored for les_2 and never saved; then part of
// les_1 closed to reading, and the core closed. 0 when the close kept
// les_1's picture and still removed les_2's, so the close did run.
int close_with_unreadable(const fs::path& data, Closed closed) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (syscall(SYS_capset, &header, caps) != 0) return 2;
  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  if (!core) {
    std::cerr << "start: " << core.error().message << std::endl;
    return 3;
  }
  // The previous save names nothing, so only the current one tells.
  if (!saved(**core, "les_1", {}) || !saved(**core, "les_2", {})) return 4;
  std::string kept = put_picture(**core, "les_1", test::png_picture());
  std::string dropped = put_picture(**core, "les_2", test::gif_picture());
  if (kept.empty() || dropped.empty() || !saved(**core, "les_1", {kept})) return 4;

  const fs::path lesson = data / "lessons/les_1";
  if (closed == Closed::LessonFolder) {
    // Its files can still be reached by name, and so removed; only the
    // list of what the folder holds is closed.
    fs::permissions(lesson, fs::perms::owner_exec, fs::perm_options::replace);
    if (::access(lesson.c_str(), R_OK) == 0) return 5;
  } else {
    fs::permissions(lesson / "lesson.json", fs::perms::none, fs::perm_options::replace);
    if (::access((lesson / "lesson.json").c_str(), R_OK) == 0) return 5;
  }

  if (!(*core)->shut_down(1min)) return 6;
  if (!fs::exists(picture_file(data, "les_1", kept))) {
    std::cerr << "the saved picture of les_1 was removed" << std::endl;
    return 7;
  }
  if (fs::exists(picture_file(data, "les_2", dropped))) {
    std::cerr << "the unsaved picture of les_2 was kept: the close removed nothing" << std::endl;
    return 8;
  }
  return 0;
}

struct ClosingWithPictures : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";

  void TearDown() override {
    // Opened again, so that the folder can be cleared.
    std::error_code ec;
    fs::permissions(data / "lessons/les_1", fs::perms::owner_all, fs::perm_options::replace, ec);
    fs::permissions(data / "lessons/les_1/lesson.json", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
  }
};

TEST_F(ClosingWithPictures, ALessonFolderThatCannotBeListedKeepsItsPictures) {
  EXPECT_EXIT(std::_Exit(close_with_unreadable(data, Closed::LessonFolder)), ::testing::ExitedWithCode(0), "");
}

TEST_F(ClosingWithPictures, ASaveThatCannotBeReadKeepsItsNotebooksPictures) {
  EXPECT_EXIT(std::_Exit(close_with_unreadable(data, Closed::CurrentSave)), ::testing::ExitedWithCode(0), "");
}

// A close that runs out of time with a command still running removes
// nothing: that command may be the save that names the pictures. The
// command here is a recognition held until the close has given up.
TEST_F(ClosingWithPictures, ACloseThatTimesOutWithWorkRunningRemovesNothing) {
  test::Gate entered;
  test::Gate release;
  test::OpenAtEnd released{release};
  auto engine = std::make_shared<test::FakeOcrEngine>(std::vector<std::string>{"x"});
  engine->during = [&] {
    entered.open();
    release.wait();
  };
  auto core = Core::create(data, std::make_unique<MemorySecretStore>(), std::make_shared<SystemClock>(), Config{},
                           nullptr, engine);
  ASSERT_TRUE(core) << core.error().message;
  std::string stored = put_picture(**core, "les_1", test::png_picture());
  ASSERT_FALSE(stored.empty());

  auto promise = std::make_shared<std::promise<IpcReply>>();
  auto reply = promise->get_future();
  ASSERT_TRUE(
      (*core)->invoke({"hw_recognize", "png", {}, true}, [promise](IpcReply r) { promise->set_value(std::move(r)); }));
  entered.wait();

  EXPECT_FALSE((*core)->shut_down(100ms));
  EXPECT_TRUE(fs::exists(picture_file(data, "les_1", stored)));
  release.open();
  EXPECT_EQ(reply.get().kind, IpcReply::Kind::Json);
}

}  // namespace
