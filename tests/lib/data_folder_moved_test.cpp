// A process holds its data folder, but builds its paths from the folder's
// name. Each case changes what that name leads to while a core runs on it
// (a link pointed at another folder; the folder moved aside and a new one
// made in its place), so that a second core can take the new folder at
// once. The first core then refuses every command that would write, naming
// the folder and telling to restart: its lessons and rows never go half to
// the folder it holds and half to one it does not. Once the name leads back
// to the held folder, the first core works again.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "services/index_db/index_db.h"
#include "services/index_db/lessons.h"
#include "support/fake_feedback_server.h"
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
    test::FakeFeedbackServer server;
    Config config;
    config.feedback_base_url = server.base();
    auto first = Core::create(name, std::make_unique<MemorySecretStore>(), std::make_shared<SystemClock>(), config);
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_EQ(call(**first, "lesson_save", {{"id", "les_1"}, {"json", lesson_doc("les_1", "Phân số")}}).kind,
              IpcReply::Kind::Json);
    // A report the server would not take waits in the queue.
    server.answer(503);
    auto queued = call(**first, "feedback_submit", {{"input", {{"category", "bug"}, {"message", "Không lưu được"}}}});
    ASSERT_EQ(queued.kind, IpcReply::Kind::Json) << queued.body;
    ASSERT_EQ(json::parse(queued.body)["status"], "queued") << queued.body;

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
        {"feedback_submit",
         json{{"input", {{"category", "bug"}, {"message", "Sổ không mở"}, {"includeDiagnostics", true}}}}.dump(),
         {}},
        {"feedback_queue_retry", "{}", {}},
        {"update_installed", "{}", {}},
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
    // Only the first report reached the server.
    EXPECT_EQ(server.received().size(), 1u);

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

// The pickers refuse before their dialog: the teacher is not asked for a
// file that cannot be taken, and the folder chosen is not remembered in
// the folder held.
TEST(DataFolderMoved, ThePickersRefuseBeforeShowingTheirDialog) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path name = c.prepare(dir);
    auto dialogs = std::make_shared<ScriptedFileDialogs>();
    auto first =
        Core::create(name, std::make_unique<MemorySecretStore>(), std::make_shared<SystemClock>(), Config{}, dialogs);
    ASSERT_TRUE(first) << first.error().message;
    test::write_text(dir / "bai.pdf", "%PDF-1.4\n");
    const fs::path held = c.change(dir);
    const auto held_before = snapshot(held);
    const std::string told = "Thư mục dữ liệu " + name.string() +
                             " đã bị di chuyển hoặc bị thay thế trong lúc Vellora đang chạy. Hãy đóng rồi mở lại "
                             "Vellora.";
    const IpcRequest picks[] = {
        {"file_pick_open", json{{"kind", "pdf"}}.dump(), {}},
        {"file_pick_save", json{{"kind", "pdf"}, {"defaultName", "bai"}}.dump(), {}},
    };
    for (const auto& request : picks) {
      dialogs->push(dir / "bai.pdf");
      auto reply = (*first)->invoke_and_wait(request);
      ASSERT_EQ(reply.kind, IpcReply::Kind::Error) << request.command << ": " << reply.body;
      auto error = json::parse(reply.body);
      EXPECT_EQ(error["code"], "E_IO") << request.command;
      EXPECT_EQ(error["retryable"], false) << request.command;
      EXPECT_EQ(error["message"], told) << request.command;
    }
    EXPECT_EQ(dialogs->dialogs_shown(), 0);
    // Named one by one: the index's bytes would drown the difference.
    const auto held_after = snapshot(held);
    for (const auto& [file, bytes] : held_after)
      EXPECT_TRUE(held_before.contains(file) && held_before.at(file) == bytes) << file;
    EXPECT_EQ(held_after.size(), held_before.size());
  }
}

namespace {

// A lesson large enough that reading and checking it takes a while: the
// name has time to change while its save is under way.
std::string long_lesson_doc(const std::string& id) {
  json strokes = json::array();
  for (int s = 0; s < 60; ++s)
    strokes.push_back({{"id", "st_" + std::to_string(s)}, {"points", std::vector<double>(300, s + 0.5)}});
  return json{
      {"schemaVersion", 2}, {"id", id}, {"title", "Bài " + id}, {"pages", {{{"id", "pg_1"}, {"strokes", strokes}}}}}
      .dump();
}

}  // namespace

// Saves go on back to back while the name is changed once, at a moment
// drawn at random, many times over: every save that was acknowledged has
// its file and its row in the folder the core holds, however the change
// fell across it. What the change leaves for the new folder is nothing.
TEST(DataFolderMoved, AnAcknowledgedSaveHasItsFileAndItsRowInTheHeldFolder) {
  constexpr int kRuns = 40;
  std::mt19937 random(std::random_device{}());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    int acknowledged = 0;
    int splits = 0;
    for (int run = 0; run < kRuns; ++run) {
      test::TempDir dir;
      const fs::path name = c.prepare(dir);
      auto core = Core::create(name, std::make_unique<MemorySecretStore>());
      ASSERT_TRUE(core) << core.error().message;

      // The change waits for the saves to be under way, then for a drawn
      // number of spins more, so it falls anywhere across a save.
      std::atomic<int> started{0};
      const int after_saves = std::uniform_int_distribution<int>(1, 6)(random);
      const int spins = std::uniform_int_distribution<int>(0, 2'000'000)(random);
      fs::path held;
      std::thread change([&] {
        while (started.load() < after_saves) std::this_thread::yield();
        for (volatile int i = 0; i < spins; i = i + 1) {
        }
        held = c.change(dir);
      });
      std::vector<std::string> saved;
      for (int n = 0; n < after_saves + 12; ++n) {
        const std::string id = "les_" + std::to_string(n);
        started.store(n + 1);
        auto reply =
            (*core)->invoke_and_wait({"lesson_save", json{{"id", id}, {"json", long_lesson_doc(id)}}.dump(), {}});
        if (reply.kind == IpcReply::Kind::Json) saved.push_back(id);
      }
      change.join();
      core->reset();

      auto db = index_open(held / "index.sqlite");
      ASSERT_TRUE(db) << db.error().message;
      for (const auto& id : saved) {
        ++acknowledged;
        auto row = index_get_lesson(*db, id);
        bool whole = row && *row && fs::exists(held / "lessons" / id / "lesson.json");
        if (!whole) ++splits;
        EXPECT_TRUE(whole) << "run " << run << ": " << id << " acknowledged but not wholly in " << held;
      }
      EXPECT_FALSE(fs::exists(name / "lessons")) << "run " << run;
    }
    std::cout << c.what << ": " << kRuns << " runs, " << acknowledged << " acknowledged saves, " << splits
              << " split\n";
  }
}
