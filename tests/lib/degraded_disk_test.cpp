// A teacher whose disk is full, or whose data folder cannot be written at
// all, still starts the program, lists, searches and opens every lesson; a
// save is refused with the disk's error and the saved lesson stays as it was.
//
// The full disk is injected where each writer meets it: the lesson's folder
// is a small file system of its own, filled (in a child, in a mount
// namespace of its own); the index's "-shm" file and the command log are
// links to /dev/full, which refuses every write with ENOSPC. The read-only folder is made so by
// its permissions, in a child that gives up the capabilities that would let
// root write anyway.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

using namespace vellora;
using json = nlohmann::json;
using vellora::test::read_text;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string doc(const std::string& title) {
  return json{{"schemaVersion", 2},
              {"id", "les_1"},
              {"title", title},
              {"pages", {{{"id", "pg_1"}, {"strokes", json::array()}, {"texts", {{{"text", "phân số"}}}}}}}}
      .dump();
}

std::string save_body(const std::string& title) { return json{{"id", "les_1"}, {"json", doc(title)}}.dump(); }

struct DegradedDisk : ::testing::Test {
  TempDir dir;
  fs::path data = dir / "data";
  fs::path lesson = data / "lessons/les_1";

  // Two saves through the normal program, which then ends cleanly.
  void SetUp() override {
    auto core = Core::create(data, std::make_unique<MemorySecretStore>());
    ASSERT_TRUE(core) << core.error().message;
    for (const char* title : {"Bài cũ", "Bài mới"}) {
      auto reply = (*core)->invoke_and_wait({"lesson_save", save_body(title), {}});
      ASSERT_EQ(reply.kind, IpcReply::Kind::Json) << reply.body;
    }
  }

  static void link_to_dev_full(const fs::path& path) {
    fs::remove(path);
    fs::create_symlink("/dev/full", path);
  }
};

// What a teacher must still be able to do; the first failure as text.
std::optional<std::string> reads_work(Core& core) {
  auto call = [&](const char* name, const std::string& body) { return core.invoke_and_wait({name, body, {}}); };
  auto listed = call("library_list", R"({"all":true})");
  if (listed.kind != IpcReply::Kind::Json || json::parse(listed.body).size() != 1) return "list: " + listed.body;
  if (json::parse(listed.body)[0]["title"] != "Bài mới") return "list: " + listed.body;
  auto found = call("library_search", R"({"query":"phan so"})");
  if (found.kind != IpcReply::Kind::Json || json::parse(found.body).size() != 1) return "search: " + found.body;
  auto opened = call("lesson_open", R"({"id":"les_1"})");
  if (opened.kind != IpcReply::Kind::Json) return "open: " + opened.body;
  if (json::parse(json::parse(opened.body)["json"].get<std::string>())["title"] != "Bài mới") {
    return "open: " + opened.body;
  }
  auto history = call("lesson_save_history", R"({"id":"les_1"})");
  if (history.kind != IpcReply::Kind::Json || json::parse(history.body)["previous"].is_null()) {
    return "history: " + history.body;
  }
  return std::nullopt;
}

// In the child: start on `data` without the capabilities that let root
// write anywhere; 0 when every read works and the save is refused.
int run_without_root_powers(const fs::path& data) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (syscall(SYS_capset, &header, caps) != 0) return 2;
  if (::access(data.c_str(), W_OK) == 0) return 3;
  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  if (!core) {
    std::cerr << "start: " << core.error().message << std::endl;
    return 4;
  }
  if (auto failed = reads_work(**core)) {
    std::cerr << *failed << std::endl;
    return 5;
  }
  auto folder = (*core)->invoke_and_wait({"library_data_folder", "{}", {}});
  if (folder.kind != IpcReply::Kind::Json || json::parse(folder.body)["problem"] != "permission") {
    std::cerr << "data folder: " << folder.body << std::endl;
    return 7;
  }
  // The refusal names the folder and asks for the permission.
  auto saved = (*core)->invoke_and_wait({"lesson_save", save_body("Bài chưa lưu"), {}});
  if (saved.kind != IpcReply::Kind::Error) return 6;
  std::string message = json::parse(saved.body)["message"];
  if (message.find(data.string()) == std::string::npos || message.find("quyền ghi") == std::string::npos) {
    std::cerr << "save: " << saved.body << std::endl;
    return 8;
  }
  return 0;
}

// Every command that reads or writes a lesson's files, on les_1; a picked
// picture `picture` for the import.
std::vector<std::pair<std::string, IpcReply>> lesson_commands(Core& core, const fs::path& picture) {
  auto token = core.state().file_tokens.issue_file_token(picture, false);
  std::vector<std::pair<std::string, IpcReply>> replies;
  auto call = [&](const char* name, IpcRequest request) {
    replies.emplace_back(name, core.invoke_and_wait(std::move(request)));
  };
  const std::string hash(64, 'a');
  call("lesson_open", {"lesson_open", R"({"id":"les_1"})", {}});
  call("lesson_save", {"lesson_save", save_body("Bài chưa lưu"), {}});
  call("lesson_restore_prev", {"lesson_restore_prev", R"({"id":"les_1"})", {}});
  call("lesson_save_history", {"lesson_save_history", R"({"id":"les_1"})", {}});
  call("asset_read", {"asset_read", json{{"lessonId", "les_1"}, {"hash", hash}, {"ext", "png"}}.dump(), {}});
  call("asset_read part",
       {"asset_read", json{{"lessonId", "les_1"}, {"hash", hash}, {"ext", "png"}, {"offset", 1}}.dump(), {}});
  call("asset_put", {"asset_put", read_text(picture), {{"x-lesson-id", "les_1"}, {"x-ext", "png"}}, true});
  call("import_picked_asset",
       {"import_picked_asset", json{{"lessonId", "les_1"}, {"token", token ? *token : ""}}.dump(), {}});
  return replies;
}

// Each command's reply is the error `told`, exactly; the first that is not, as text.
std::optional<std::string> all_told(const std::vector<std::pair<std::string, IpcReply>>& replies, const json& told) {
  for (const auto& [name, reply] : replies) {
    if (reply.kind != IpcReply::Kind::Error || json::parse(reply.body) != told) return name + ": " + reply.body;
  }
  return std::nullopt;
}

// In the child: the lesson's folder closed to every reader, then opened by
// a core without the capabilities that let root read it anyway; 0 when the
// refusal of every lesson command names the folder and the missing
// permission, alike.
int open_unreadable_without_root_powers(const fs::path& data, const fs::path& lesson, const fs::path& picture) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (syscall(SYS_capset, &header, caps) != 0) return 2;
  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  if (!core) return 3;
  const json told = {{"code", "E_IO"},
                     {"message", "Không có quyền đọc thư mục sổ " + lesson.string() +
                                     ". Hãy cấp cho tài khoản của bạn quyền đọc thư mục này."},
                     {"retryable", true},
                     {"detail", {{"kind", "permission"}}}};
  if (auto failed = all_told(lesson_commands(**core, picture), told)) {
    std::cerr << *failed << std::endl;
    return 5;
  }
  return 0;
}

// The exit of a child that cannot mount a file system of its own here.
constexpr int kNoMountHere = 77;

bool write_proc(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return done;
}

// Puts the lesson's folder, with the files it holds, on a small file system
// of its own in a mount namespace of this process's own, and fills it:
// every byte a save writes there meets a full disk, wherever it is written.
bool fill_lesson_folder_on_own_file_system(const fs::path& lesson) {
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (uid != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    (void)write_proc("/proc/self/setgroups", "deny");
    if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  } else if (::unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  // Nothing mounted here reaches the machine's own namespace.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::vector<std::pair<fs::path, std::string>> files;
  for (const auto& entry : fs::directory_iterator(lesson)) {
    if (entry.is_regular_file()) files.emplace_back(entry.path(), read_text(entry.path()));
  }
  if (::mount("tmpfs", lesson.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) return false;
  for (const auto& [path, bytes] : files) test::write_text(path, bytes);
  int filler = ::open((lesson / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (filler < 0) return false;
  const std::string block(4096, 'x');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  bool full = errno == ENOSPC;
  ::close(filler);
  return full;
}

// In the child: the lesson folder on a full disk; 0 when the program
// starts, answers every read and refuses the save retryably as a full
// disk, every saved version where it was.
int run_on_full_lesson_folder(const fs::path& data, const fs::path& lesson) {
  const std::string current = read_text(lesson / "lesson.json");
  const std::string previous = read_text(lesson / "lesson.prev.json");
  if (!fill_lesson_folder_on_own_file_system(lesson)) return kNoMountHere;
  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  if (!core) {
    std::cerr << "start: " << core.error().message << std::endl;
    return 2;
  }
  if (auto failed = reads_work(**core)) {
    std::cerr << "before: " << *failed << std::endl;
    return 3;
  }
  auto saved = (*core)->invoke_and_wait({"lesson_save", save_body("Bài chưa lưu"), {}});
  if (saved.kind != IpcReply::Kind::Error) {
    std::cerr << "save: " << saved.body << std::endl;
    return 4;
  }
  auto error = json::parse(saved.body);
  if (error["code"] != "E_FULL" || error["retryable"] != true) {
    std::cerr << "save: " << saved.body << std::endl;
    return 5;
  }
  if (read_text(lesson / "lesson.json") != current || read_text(lesson / "lesson.prev.json") != previous) return 6;
  if (auto failed = reads_work(**core)) {
    std::cerr << "after: " << *failed << std::endl;
    return 7;
  }
  return 0;
}

}  // namespace

// A lesson whose folder cannot be read is still listed, and its open says
// which folder cannot be read and why, never that the lesson is gone.
// So does every other command that reads or writes its files, alike.
TEST_F(DegradedDisk, AnUnreadableLessonFolderIsToldByNameNotAsMissing) {
  const fs::path picture = dir / "ảnh.png";
  test::write_text(picture, test::png_picture());
  fs::permissions(lesson, fs::perms::none, fs::perm_options::replace);
  EXPECT_EXIT(std::_Exit(open_unreadable_without_root_powers(data, lesson, picture)), ::testing::ExitedWithCode(0), "");
  fs::permissions(lesson, fs::perms::owner_all, fs::perm_options::replace);

  // A file where the folder must be.
  fs::rename(lesson, data / "les_1.aside");
  test::write_text(lesson, "not a folder");
  auto core = Core::create(data, std::make_unique<MemorySecretStore>());
  ASSERT_TRUE(core) << core.error().message;
  auto listed = (*core)->invoke_and_wait({"library_list", R"({"all":true})", {}});
  ASSERT_EQ(listed.kind, IpcReply::Kind::Json) << listed.body;
  EXPECT_EQ(json::parse(listed.body).size(), 1u) << listed.body;
  const json told = {{"code", "E_IO"},
                     {"message", "Không đọc được thư mục sổ " + lesson.string() + "."},
                     {"retryable", true},
                     {"detail", {{"kind", "NotADirectory"}}}};
  auto failed = all_told(lesson_commands(**core, picture), told);
  EXPECT_FALSE(failed) << *failed;
  EXPECT_EQ(read_text(lesson), "not a folder");
}

TEST_F(DegradedDisk, FullDiskStartsReadsAndRefusesTheSaveRetryably) {
  link_to_dev_full(data / "index.sqlite-shm");
  link_to_dev_full(data / "logs/app.log");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::_Exit(run_on_full_lesson_folder(data, lesson));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == kNoMountHere) GTEST_SKIP() << "no file system of its own can be mounted here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DegradedDisk, ReadOnlyDataFolderStartsAndAnswersReads) {
  const std::string current = read_text(lesson / "lesson.json");
  std::vector<fs::path> paths = {data};
  for (const auto& entry : fs::recursive_directory_iterator(data)) paths.push_back(entry.path());
  for (const auto& path : paths) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove | fs::perm_options::nofollow);
  }

  EXPECT_EXIT(std::_Exit(run_without_root_powers(data)), ::testing::ExitedWithCode(0), "");

  for (const auto& path : paths) {
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add | fs::perm_options::nofollow);
  }
  EXPECT_EQ(read_text(lesson / "lesson.json"), current);
}
