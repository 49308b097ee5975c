// Saving into a folder other accounts can write to: the PDF and PNG exports
// (file_write_picked) and the backup (backup_export) write their bytes
// beside the name the teacher chose before moving them onto it. Whatever
// sits there under the temporary names these writers once used (a link
// another account planted, a FIFO, a file of the teacher's) is neither
// written through nor consumed, and the chosen name gets the bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/command_fixture.h"
#include "support/temp_dir.h"
#include "util/unique_fd.h"

using namespace vellora;
using nlohmann::json;
using vellora::test::read_text;
using vellora::test::write_text;
namespace fs = std::filesystem;

namespace {

struct SharedFolderSaves : test::CommandFixture {
  std::shared_ptr<ScriptedFileDialogs> dialogs = std::make_shared<ScriptedFileDialogs>();

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start({}, dialogs));
    for (const char* id : {"les_1", "les_2"}) {
      ok("lesson_save", {{"id", id},
                         {"json", json{{"schemaVersion", 2},
                                       {"id", id},
                                       {"title", "Bài"},
                                       {"pages", {{{"id", "p"}, {"strokes", json::array()}}}}}
                                      .dump()}});
      ASSERT_FALSE(HasFailure());
    }
  }
  IpcReply call(IpcRequest request) { return core->invoke_and_wait(std::move(request)); }
  std::string pick_save(const fs::path& path, const std::string& kind) {
    dialogs->push(path);
    auto reply = call({"file_pick_save", json{{"kind", kind}, {"defaultName", "x"}}.dump(), {}});
    EXPECT_EQ(reply.kind, IpcReply::Kind::Json) << reply.body;
    return json::parse(reply.body)["token"].get<std::string>();
  }
};

// One way of saving into a picked place: the target's name, the temporary
// name the writer once used beside it, and the save itself, which answers
// the reply and leaves in the target what `written` accepts.
struct Writer {
  std::string what;
  std::string target;
  std::string old_temp;
  std::function<IpcReply(SharedFolderSaves&, const fs::path&)> save;
  std::function<bool(const std::string&)> written;
};

std::vector<Writer> writers() {
  auto picked = [](std::string kind, std::string body) {
    return [kind, body](SharedFolderSaves& t, const fs::path& target) {
      auto token = t.pick_save(target, kind);
      return t.call({"file_write_picked", body, {{"x-token", token}}, true});
    };
  };
  return {
      {"PDF", "bài.pdf", "bài.pdf.tmp", picked("pdf", "%PDF-1.7 trang"),
       [](const std::string& bytes) { return bytes == "%PDF-1.7 trang"; }},
      {"PNG", "bài.png", "bài.png.tmp", picked("png", "\x89PNG ảnh"),
       [](const std::string& bytes) { return bytes == "\x89PNG ảnh"; }},
      {"backup", "Lớp 5A.vellorabackup", "Lớp 5A (chưa xong).vellorabackup.tmp",
       [](SharedFolderSaves& t, const fs::path& target) {
         auto token = t.pick_save(target, "backup");
         return t.call({"backup_export", json{{"token", token}}.dump(), {}});
       },
       [](const std::string& bytes) { return bytes.starts_with("PK\x03\x04") && bytes.size() > 100; }},
  };
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

bool is_regular(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

}  // namespace

TEST_F(SharedFolderSaves, WhatSitsAtAnOldTemporaryNameIsNeitherWrittenThroughNorConsumed) {
  struct Case {
    std::string what;
    // Puts the thing at `temp`; `home` is a folder of the teacher's.
    std::function<void(const fs::path& temp, const fs::path& home)> plant;
    // Whether it is still there as it was.
    std::function<bool(const fs::path& temp, const fs::path& home)> intact;
  };
  const std::vector<Case> cases = {
      {"a link to a file of the teacher's",
       [](const fs::path& temp, const fs::path& home) {
         write_text(home / "notes.txt", "ghi chú");
         fs::create_symlink(home / "notes.txt", temp);
       },
       [](const fs::path& temp, const fs::path& home) {
         return fs::is_symlink(temp) && fs::read_symlink(temp) == home / "notes.txt" &&
                read_text(home / "notes.txt") == "ghi chú";
       }},
      {"a link to a folder of the teacher's",
       [](const fs::path& temp, const fs::path& home) {
         write_text(home / "folder/inside.txt", "bên trong");
         fs::create_directory_symlink(home / "folder", temp);
       },
       [](const fs::path& temp, const fs::path& home) {
         return fs::is_symlink(temp) && names_in(home / "folder") == std::set<std::string>{"inside.txt"} &&
                read_text(home / "folder/inside.txt") == "bên trong";
       }},
      {"a file of the teacher's", [](const fs::path& temp, const fs::path&) { write_text(temp, "của cô giáo"); },
       [](const fs::path& temp, const fs::path&) { return is_regular(temp) && read_text(temp) == "của cô giáo"; }},
      {"a FIFO", [](const fs::path& temp, const fs::path&) { ASSERT_EQ(::mkfifo(temp.c_str(), 0644), 0); },
       [](const fs::path& temp, const fs::path&) { return fs::is_fifo(fs::symlink_status(temp)); }},
  };
  int n = 0;
  for (const auto& writer : writers()) {
    for (const auto& c : cases) {
      const std::string what = writer.what + ", " + c.what;
      fs::path share = dir / ("share" + std::to_string(n));
      fs::path home = dir / ("home" + std::to_string(n++));
      fs::create_directories(share);
      fs::create_directories(home);
      fs::path temp = share / writer.old_temp;
      c.plant(temp, home);
      // A reader on the FIFO, which takes nothing: a writer that opened it
      // would not wait for one, and what it wrote would stay to be seen.
      UniqueFd reader;
      if (fs::is_fifo(fs::symlink_status(temp))) reader = UniqueFd(::open(temp.c_str(), O_RDONLY | O_NONBLOCK));

      auto reply = writer.save(*this, share / writer.target);
      EXPECT_EQ(reply.kind, IpcReply::Kind::Json) << what << ": " << reply.body;
      EXPECT_TRUE(c.intact(temp, home)) << what;
      EXPECT_TRUE(is_regular(share / writer.target)) << what;
      EXPECT_TRUE(writer.written(read_text(share / writer.target))) << what;
      EXPECT_EQ(names_in(share), (std::set<std::string>{writer.target, writer.old_temp})) << what;
      if (reader.valid()) {
        char byte;
        EXPECT_LE(::read(reader.get(), &byte, 1), 0) << what << ": bytes went into the FIFO";
      }
    }
  }
}

// The chosen name may itself be a link (another account's, in a shared
// folder): the save replaces the link with the file, and whatever it
// pointed at keeps its bytes.
TEST_F(SharedFolderSaves, AChosenNameThatIsALinkIsReplacedNotFollowed) {
  int n = 0;
  for (const auto& writer : writers()) {
    fs::path share = dir / ("share" + std::to_string(n));
    fs::path home = dir / ("home" + std::to_string(n++));
    write_text(home / "notes.txt", "ghi chú");
    fs::create_directories(share);
    fs::create_symlink(home / "notes.txt", share / writer.target);

    auto reply = writer.save(*this, share / writer.target);
    EXPECT_EQ(reply.kind, IpcReply::Kind::Json) << writer.what << ": " << reply.body;
    EXPECT_TRUE(is_regular(share / writer.target)) << writer.what;
    EXPECT_TRUE(writer.written(read_text(share / writer.target))) << writer.what;
    EXPECT_EQ(read_text(home / "notes.txt"), "ghi chú") << writer.what;
    EXPECT_EQ(names_in(share), std::set<std::string>{writer.target}) << writer.what;
  }
}

// Another account can rename the unfinished package away and put a file of
// its own under its name while the export runs; when the export then stops,
// it takes away only what it made.
TEST_F(SharedFolderSaves, AStoppedBackupRemovesOnlyItsOwnUnfinishedFile) {
  fs::path share = dir / "share";
  fs::create_directories(share);
  fs::path target = share / "Lớp 5A.vellorabackup";
  std::string token = pick_save(target, "backup");
  fs::path unfinished;
  core->state().backup.set_export_probe([&](const BackupExportProgress&) {
    if (!unfinished.empty()) return;
    for (const auto& entry : fs::directory_iterator(share)) {
      if (entry.path().filename().string().ends_with(".vellorabackup.tmp")) unfinished = entry.path();
    }
    ASSERT_FALSE(unfinished.empty());
    fs::rename(unfinished, share / "moved away");
    write_text(unfinished, "của người khác");
    core->state().closing.close();
  });
  auto reply = call({"backup_export", json{{"token", token}}.dump(), {}});
  ASSERT_EQ(reply.kind, IpcReply::Kind::Error) << reply.body;
  EXPECT_EQ(json::parse(reply.body)["detail"]["cancelled"], true);
  EXPECT_EQ(read_text(unfinished), "của người khác");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(core->shut_down(std::chrono::minutes(1)));
}
