// A data folder on a real, small file system that a growing lesson fills:
// every command that then answers an error leaves the lesson's files and
// its index row as they were, and the current file never goes back to an
// older save unless a restore answered success. Each command runs in a
// core of its own, as `vellora-cli invoke` does.
//
// The file system is a 4 MiB tmpfs mounted for the test; where mounting is
// not allowed (no root, no CAP_SYS_ADMIN) the test is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/temp_dir.h"

using namespace vellora;
using json = nlohmann::json;
using vellora::test::read_text;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kId = "les_full";

// The save numbered `n`, of about `n` × 100 KiB; its number is its title and
// the word "muc<n>" its text, so the file, the row and a search each tell
// which save they hold.
std::string doc(int n) {
  json texts = json::array();
  texts.push_back({{"text", "muc" + std::to_string(n)}});
  json strokes = json::array();
  for (int s = 0; s < n * 40; ++s) {
    strokes.push_back({{"id", "st_" + std::to_string(s)}, {"points", std::vector<double>(150, n + s / 1000.0)}});
  }
  return json{{"schemaVersion", 2},
              {"id", kId},
              {"title", "save " + std::to_string(n)},
              {"pages", {{{"id", "pg_1"}, {"strokes", strokes}, {"texts", texts}}}}}
      .dump();
}

struct Snapshot {
  std::optional<std::string> current, previous;
  json row;  // the lesson's row in the library or the trash, or null
  bool operator==(const Snapshot&) const = default;
};

std::optional<std::string> file_bytes(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  return read_text(path);
}

int title_number(const std::string& text) { return std::stoi(json::parse(text)["title"].get<std::string>().substr(5)); }

class FullFilesystem : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path mount_point = dir / "mnt";
  fs::path data = mount_point / "data";
  fs::path lesson = data / "lessons" / kId;
  bool mounted = false;

  void SetUp() override {
    fs::create_directories(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=4m") != 0) {
      GTEST_SKIP() << "cannot mount a 4 MiB tmpfs here (" << std::strerror(errno)
                   << "); the full-disk rule needs a real, small file system";
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) ::umount2(mount_point.c_str(), MNT_DETACH);
  }

  // One command in a core of its own, which ends before the call returns.
  IpcReply invoke(const char* name, const std::string& body) {
    auto core = Core::create(data, std::make_unique<MemorySecretStore>());
    if (!core) return IpcReply::error(core.error());
    return (*core)->invoke_and_wait({name, body, {}});
  }

  Snapshot snapshot() {
    Snapshot s{file_bytes(lesson / "lesson.json"), file_bytes(lesson / "lesson.prev.json"), nullptr};
    auto core = Core::create(data, std::make_unique<MemorySecretStore>());
    if (!core) return s;
    for (auto [name, body] : {std::pair{"library_list", R"({"all":true})"}, std::pair{"trash_list", "null"}}) {
      auto listed = (*core)->invoke_and_wait({name, body, {}});
      if (listed.kind != IpcReply::Kind::Json) continue;
      for (auto& row : json::parse(listed.body)) {
        if (row["id"] == kId) s.row = row;
      }
    }
    return s;
  }

  // Takes every byte the file system has left.
  void fill_up() {
    int fd = ::open((mount_point / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    for (std::size_t size = 2048; size > 0; size /= 2) {
      while (::write(fd, block.data(), size) > 0) {
      }
    }
    ::close(fd);
  }
};

}  // namespace

TEST_F(FullFilesystem, CommandsThatFailLeaveTheLessonAsItWas) {
  // Saves grow until the disk refuses one.
  int acknowledged = 0;
  for (int n = 24; n < 200; ++n) {
    auto before = snapshot();
    auto saved = invoke("lesson_save", json{{"id", kId}, {"json", doc(n)}}.dump());
    if (saved.kind == IpcReply::Kind::Json) {
      acknowledged = n;
      continue;
    }
    ASSERT_EQ(saved.kind, IpcReply::Kind::Error) << saved.body;
    EXPECT_EQ(json::parse(saved.body)["code"], "E_FULL") << saved.body;
    EXPECT_EQ(snapshot(), before) << "the refused save " << n << " changed the lesson";
    EXPECT_FALSE(fs::exists(lesson / "lesson.json.tmp")) << "the refused save left its temporary file taking space";
    break;
  }
  ASSERT_GE(acknowledged, 25) << "the disk filled before two saves";
  fs::remove(lesson / "lesson.json.tmp");
  fill_up();

  struct Case {
    const char* command;
    std::string body;
  };
  const std::string id_body = json{{"id", kId}}.dump();
  const Case cases[] = {
      {"folder_create", R"({"name":"Lớp 5A"})"},
      {"lesson_pin", json{{"id", kId}, {"pinned", true}}.dump()},
      {"lesson_trash", id_body},
      {"lesson_untrash", id_body},
      {"lesson_restore_prev", id_body},
  };
  int errors = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto before = snapshot();
    ASSERT_TRUE(before.current && before.previous);
    auto reply = invoke(c.command, c.body);
    auto after = snapshot();
    ASSERT_TRUE(after.current) << "no current file after " << c.command;
    if (reply.kind != IpcReply::Kind::Json) {
      ++errors;
      EXPECT_EQ(after.current, before.current) << reply.body;
      EXPECT_EQ(after.previous, before.previous) << reply.body;
      EXPECT_EQ(after.row, before.row) << reply.body;
      EXPECT_EQ(title_number(*after.current), acknowledged);
    } else if (std::string_view(c.command) == "lesson_restore_prev") {
      EXPECT_EQ(after.current, before.previous);
      EXPECT_EQ(after.previous, before.current);
    } else {
      EXPECT_EQ(after.current, before.current);
      EXPECT_EQ(after.previous, before.previous);
    }
    EXPECT_FALSE(fs::exists(lesson / "lesson.json.tmp")) << "a refused command left its temporary file taking space";
  }
  // On a disk this full the index cannot take a row either.
  EXPECT_GT(errors, 0);

  // With room again, the library shows the file it holds.
  fs::remove(mount_point / "filler");
  auto opened = invoke("lesson_open", id_body);
  ASSERT_EQ(opened.kind, IpcReply::Kind::Json) << opened.body;
  int open_number = title_number(json::parse(opened.body)["json"].get<std::string>());
  auto listed = snapshot();
  EXPECT_EQ(listed.row["title"], "save " + std::to_string(open_number));
}
