// A data folder that can be read but not written: found at start by a real
// write, told to the page by `library_data_folder`, every lesson still
// listed and opened, and a save refused with the folder and the remedy.
//
// The folder is made read-only by a read-only bind mount over itself, which
// holds for root too; where mounting is refused the tests are skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "platform/data_folder_probe.h"
#include "support/fake_feedback_server.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

using namespace vellora;
using json = nlohmann::json;
using ::testing::AllOf;
using ::testing::HasSubstr;
using vellora::test::read_text;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string doc(const std::string& id, const std::string& title) {
  return json{{"schemaVersion", 2},
              {"id", id},
              {"title", title},
              {"pages", {{{"id", "pg_1"}, {"strokes", json::array()}, {"texts", {{{"text", title}}}}}}}}
      .dump();
}

IpcReply call(Core& core, const char* name, const json& body) { return core.invoke_and_wait({name, body.dump(), {}}); }

// Every file under `dir`, by path, with its bytes.
std::map<fs::path, std::string> snapshot(const fs::path& dir) {
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    files[entry.path()] = entry.is_regular_file() ? read_text(entry.path()) : std::string("<folder>");
  }
  return files;
}

// `dir` mounted read-only over itself until the object goes.
class ReadOnlyMount {
 public:
  explicit ReadOnlyMount(const fs::path& dir) : dir_(dir) {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      refusal_ = std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      refusal_ = std::strerror(errno);
    }
  }
  ~ReadOnlyMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  // Why the folder could not be made read-only; empty when it is.
  const std::string& refusal() const { return refusal_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string refusal_;
};

struct ReadOnlyDataFolder : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";

  // A library written by the normal program, which then ends cleanly.
  void SetUp() override {
    auto core = Core::create(data, std::make_unique<MemorySecretStore>());
    ASSERT_TRUE(core) << core.error().message;
    for (const char* id : {"les_1", "les_2"}) {
      for (const char* title : {"Phân số", "Phân số tiếp"}) {
        auto saved = call(**core, "lesson_save", {{"id", id}, {"json", doc(id, title)}});
        ASSERT_EQ(saved.kind, IpcReply::Kind::Json) << saved.body;
      }
    }
  }
};

}  // namespace

TEST_F(ReadOnlyDataFolder, WritableFolderIsSaidWritableAndTheProbeLeavesNothing) {
  const auto before = snapshot(data);
  EXPECT_TRUE(probe_data_folder(data).writable());
  EXPECT_EQ(snapshot(data), before);

  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  ASSERT_TRUE(core) << core.error().message;
  auto answer = call(**core, "library_data_folder", json::object());
  ASSERT_EQ(answer.kind, IpcReply::Kind::Json) << answer.body;
  EXPECT_EQ(json::parse(answer.body), (json{{"path", data.string()}, {"writable", true}, {"problem", nullptr}}));
}

TEST_F(ReadOnlyDataFolder, StartsReadsEverythingAndRefusesTheSaveNamingTheFolder) {
  const auto before = snapshot(data);
  {
    ReadOnlyMount mount(data);
    if (!mount.refusal().empty()) GTEST_SKIP() << "cannot mount the folder read-only here: " << mount.refusal();

    EXPECT_EQ(probe_data_folder(data).problem, FolderWriteProblem::ReadOnlyDisk);
    auto core = Core::create(data, std::make_unique<MemorySecretStore>());
    ASSERT_TRUE(core) << core.error().message;

    auto answer = call(**core, "library_data_folder", json::object());
    ASSERT_EQ(answer.kind, IpcReply::Kind::Json) << answer.body;
    EXPECT_EQ(json::parse(answer.body), (json{{"path", data.string()}, {"writable", false}, {"problem", "readOnly"}}));

    auto listed = call(**core, "library_list", {{"all", true}});
    ASSERT_EQ(listed.kind, IpcReply::Kind::Json) << listed.body;
    EXPECT_EQ(json::parse(listed.body).size(), 2u);
    for (const char* id : {"les_1", "les_2"}) {
      auto opened = call(**core, "lesson_open", {{"id", id}});
      ASSERT_EQ(opened.kind, IpcReply::Kind::Json) << opened.body;
      EXPECT_EQ(json::parse(json::parse(opened.body)["json"].get<std::string>())["title"], "Phân số tiếp");
    }

    auto saved = call(**core, "lesson_save", {{"id", "les_1"}, {"json", doc("les_1", "Chưa lưu")}});
    ASSERT_EQ(saved.kind, IpcReply::Kind::Error) << saved.body;
    auto error = json::parse(saved.body);
    EXPECT_EQ(error["code"], "E_IO");
    EXPECT_EQ(error["retryable"], false);
    EXPECT_THAT(error["message"].get<std::string>(),
                AllOf(HasSubstr(data.string()), HasSubstr("gắn lại ổ đĩa"), HasSubstr("mở lại Vellora")));
  }
  EXPECT_EQ(snapshot(data), before);
}

// Every command that writes, whether its write meets a file or the index
// first, answers as the save does: the folder, why it takes no writes and
// what to do, not to be tried again before that is done. What a refused
// write did not cause keeps its own answer.
TEST_F(ReadOnlyDataFolder, EveryWritingCommandNamesTheFolderAndTheRemedy) {
  test::FakeFeedbackServer server;
  Config config;
  config.feedback_base_url = server.base();
  const json report = {{"input", {{"category", "bug"}, {"message", "Không lưu được"}}}};
  std::string folder_id;
  {
    auto core = Core::create(data, std::make_unique<MemorySecretStore>(), std::make_shared<SystemClock>(), config);
    ASSERT_TRUE(core) << core.error().message;
    auto folder = call(**core, "folder_create", {{"name", "Lớp 6A"}});
    ASSERT_EQ(folder.kind, IpcReply::Kind::Json) << folder.body;
    folder_id = json::parse(folder.body)["id"];
    ASSERT_EQ(call(**core, "lesson_trash", {{"id", "les_2"}}).kind, IpcReply::Kind::Json);
    ASSERT_EQ(call(**core, "roster_add", {{"classLabel", "6A"}, {"name", "An"}}).kind, IpcReply::Kind::Json);
    // A report the server would not take waits in the queue.
    server.answer(503);
    auto queued = call(**core, "feedback_submit", report);
    ASSERT_EQ(queued.kind, IpcReply::Kind::Json) << queued.body;
    ASSERT_EQ(json::parse(queued.body)["status"], "queued") << queued.body;
  }
  const auto before = snapshot(data);
  {
    ReadOnlyMount mount(data);
    if (!mount.refusal().empty()) GTEST_SKIP() << "cannot mount the folder read-only here: " << mount.refusal();
    auto core = Core::create(data, std::make_unique<MemorySecretStore>(), std::make_shared<SystemClock>(), config);
    ASSERT_TRUE(core) << core.error().message;
    // Each send is refused by the server, so the queue must be written.
    for (int i = 0; i < 2; ++i) server.answer(503);

    const IpcRequest writes[] = {
        {"lesson_save", json{{"id", "les_1"}, {"json", doc("les_1", "Chưa lưu")}}.dump(), {}},
        {"lesson_restore_prev", json{{"id", "les_1"}}.dump(), {}},
        {"lesson_pin", json{{"id", "les_1"}, {"pinned", true}}.dump(), {}},
        {"lesson_trash", json{{"id", "les_1"}}.dump(), {}},
        {"lesson_untrash", json{{"id", "les_2"}}.dump(), {}},
        {"lesson_move", json{{"id", "les_1"}, {"folderId", folder_id}}.dump(), {}},
        {"lesson_delete_forever", json{{"id", "les_2"}}.dump(), {}},
        {"folder_create", json{{"name", "Lớp 7B"}}.dump(), {}},
        {"folder_rename", json{{"id", folder_id}, {"name", "Lớp 6B"}}.dump(), {}},
        {"folder_delete", json{{"id", folder_id}}.dump(), {}},
        {"roster_add", json{{"classLabel", "6A"}, {"name", "Bình"}}.dump(), {}},
        {"ai_consent_set", json{{"granted", true}}.dump(), {}},
        {"asset_put", test::png_picture(), {{"x-lesson-id", "les_1"}, {"x-ext", "png"}}, true},
        {"erase_level1", "{}", {}},
        {"erase_level2", json{{"confirm", "XOÁ"}}.dump(), {}},
        {"feedback_submit", report.dump(), {}},
        {"feedback_queue_retry", "{}", {}},
    };
    for (const auto& request : writes) {
      auto reply = (*core)->invoke_and_wait(request);
      ASSERT_EQ(reply.kind, IpcReply::Kind::Error) << request.command << ": " << reply.body;
      auto error = json::parse(reply.body);
      EXPECT_EQ(error["code"], "E_IO") << request.command;
      EXPECT_EQ(error["retryable"], false) << request.command;
      EXPECT_EQ(error["message"], unwritable_folder_message(data, FolderWriteProblem::ReadOnlyDisk)) << request.command;
      EXPECT_EQ(error["detail"]["kind"], "ReadOnlyFilesystem") << request.command;
    }

    auto missing = call(**core, "lesson_open", {{"id", "les_404"}});
    ASSERT_EQ(missing.kind, IpcReply::Kind::Error) << missing.body;
    EXPECT_EQ(json::parse(missing.body)["code"], "E_NOT_FOUND");
  }
  EXPECT_EQ(snapshot(data), before);
}

// On a folder that takes writes, a failure that looks like a refused write
// is left as it was: the probe, not the failure's kind, tells.
TEST_F(ReadOnlyDataFolder, AWritableFolderIsNeverBlamed) {
  for (const AppError& error :
       {error_sqlite_wrapper(), error_from_errno(EROFS), error_from_errno(EACCES), error_from_errno(EIO)}) {
    EXPECT_EQ(explain_refused_write(data, error), error) << error.message;
  }
}
