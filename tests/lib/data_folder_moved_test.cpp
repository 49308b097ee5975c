// A process holds its data folder, but builds its paths from the folder's
// name. Each case changes what that name leads to while a core runs on it
// (a link pointed at another folder; the folder moved aside and a new one
// made in its place), so that a second core can take the new folder at
// once. The first core then refuses every command that would write, naming
// the folder and telling to restart: its lessons and rows never go half to
// the folder it holds and half to one it does not. Once the name leads back
// to the held folder, the first core works again.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

using namespace vellora;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

std::string lesson_doc(const std::string& id, const std::string& title) {
  return json{
      {"schemaVersion", 2}, {"id", id}, {"title", title}, {"pages", {{{"id", "pg_1"}, {"strokes", json::array()}}}}}
      .dump();
}

IpcReply call(Core& core, const std::string& name, const json& args) {
  return core.invoke_and_wait({name, args.dump(), {}});
}

// Every file under `root`, by its path inside it, with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    files[entry.path().lexically_relative(root).string()] =
        entry.is_regular_file() ? test::read_text(entry.path()) : std::string("<folder>");
  }
  return files;
}

// `link` made to lead to `target` in one rename, the way `ln -sfn` does.
void point_link(const fs::path& link, const fs::path& target) {
  fs::path fresh = link.string() + ".new";
  fs::create_directory_symlink(target, fresh);
  fs::rename(fresh, link);
}

struct Case {
  const char* what;
  // The name the core is started on, made to lead to the held folder.
  fs::path (*prepare)(const test::TempDir& dir);
  // Makes the name lead to a new, empty folder; gives the held one's path.
  fs::path (*change)(const test::TempDir& dir);
  // Makes the name lead to the held folder again.
  void (*undo)(const test::TempDir& dir);
};

const Case kCases[] = {
    {"link pointed at another folder",
     [](const test::TempDir& dir) {
       fs::create_directories(dir / "x");
       fs::create_directories(dir / "y");
       fs::create_directory_symlink(dir / "x", dir / "cur");
       return dir / "cur";
     },
     [](const test::TempDir& dir) {
       point_link(dir / "cur", dir / "y");
       return dir / "x";
     },
     [](const test::TempDir& dir) { point_link(dir / "cur", dir / "x"); }},
    {"folder moved aside and made anew",
     [](const test::TempDir& dir) {
       fs::create_directories(dir / "d");
       return dir / "d";
     },
     [](const test::TempDir& dir) {
       fs::rename(dir / "d", dir / "d.old");
       fs::create_directory(dir / "d");
       return dir / "d.old";
     },
     [](const test::TempDir& dir) {
       fs::remove_all(dir / "d");
       fs::rename(dir / "d.old", dir / "d");
     }},
};

}  // namespace

TEST(DataFolderMoved, TheFirstOwnerWritesNothingOnceItsFolderIsReplaced) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path name = c.prepare(dir);
    auto first = Core::create(name, std::make_unique<MemorySecretStore>());
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_EQ(call(**first, "lesson_save", {{"id", "les_1"}, {"json", lesson_doc("les_1", "Phân số")}}).kind,
              IpcReply::Kind::Json);

    const fs::path held = c.change(dir);
    // The new folder is free, so a second process gets it at once.
    auto second = Core::create(name, std::make_unique<MemorySecretStore>());
    ASSERT_TRUE(second) << second.error().message;
    const auto held_before = snapshot(held);
    const auto new_before = snapshot(name);

    const std::string told = "Thư mục dữ liệu " + name.string() +
                             " đã bị di chuyển hoặc bị thay thế trong lúc Vellora đang chạy. Hãy đóng rồi mở lại "
                             "Vellora.";
    const IpcRequest writes[] = {
        {"lesson_save", json{{"id", "les_1"}, {"json", lesson_doc("les_1", "Phân số mới")}}.dump(), {}},
        {"lesson_save", json{{"id", "les_2"}, {"json", lesson_doc("les_2", "Bài mới")}}.dump(), {}},
        {"lesson_pin", json{{"id", "les_1"}, {"pinned", true}}.dump(), {}},
        {"lesson_trash", json{{"id", "les_1"}}.dump(), {}},
        {"folder_create", json{{"name", "Lớp 6A"}}.dump(), {}},
        {"roster_add", json{{"classLabel", "6A"}, {"name", "An"}}.dump(), {}},
        {"asset_put", test::png_picture(), {{"x-lesson-id", "les_1"}, {"x-ext", "png"}}, true},
    };
    for (const auto& request : writes) {
      auto reply = (*first)->invoke_and_wait(request);
      EXPECT_EQ(reply.kind, IpcReply::Kind::Error) << request.command << ": " << reply.body;
      if (reply.kind != IpcReply::Kind::Error) continue;
      auto error = json::parse(reply.body);
      EXPECT_EQ(error["code"], "E_IO") << request.command;
      EXPECT_EQ(error["retryable"], false) << request.command;
      EXPECT_EQ(error["message"], told) << request.command;
    }
    EXPECT_EQ(snapshot(held), held_before);
    EXPECT_EQ(snapshot(name), new_before);

    // Back where it was, the folder takes the first owner's work again.
    second->reset();
    c.undo(dir);
    auto saved = call(**first, "lesson_save", {{"id", "les_1"}, {"json", lesson_doc("les_1", "Phân số mới")}});
    EXPECT_EQ(saved.kind, IpcReply::Kind::Json) << saved.body;
    auto listed = call(**first, "library_list", {{"all", true}});
    std::vector<std::string> titles;
    if (listed.kind == IpcReply::Kind::Json) {
      for (const auto& row : json::parse(listed.body)) titles.push_back(row["title"]);
    }
    EXPECT_EQ(titles, std::vector<std::string>{"Phân số mới"}) << listed.body;
    EXPECT_TRUE(fs::exists(name / "lessons/les_1/lesson.json"));
  }
}
