// One process at a time works on a data folder. Each case starts a second
// process (`vellora-cli invoke library_list`) on a folder that another one
// holds in the middle of its work: the second never repairs that work, and
// once the first lets go the second finds a whole library.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "support/crash_child.h"
#include "support/gate.h"
#include "support/temp_dir.h"

extern char** environ;

using namespace vellora;
using json = nlohmann::json;
using Step = BackupService::RestoreStep;
namespace fs = std::filesystem;

namespace {

constexpr int kLessons = 6;
// What vellora-cli says on standard error when it has to wait.
constexpr std::string_view kWaiting = "vellora-cli: another process is using ";
// Long enough never to run out while a test waits on an event.
const std::string kLongWait = "600000";

// One whole line; empty at the end of the input.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

std::string read_rest(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// vellora-cli as a child with its standard output and error on pipes; a
// child still running when the object goes is killed.
class Cli {
 public:
  struct Finished {
    int status = -1;  // the exit status, or -1 when a signal ended it
    std::string out, err;
  };

  explicit Cli(std::vector<std::string> args) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    args.insert(args.begin(), VELLORA_CLI_PATH);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, VELLORA_CLI_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Cli() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  Cli(const Cli&) = delete;
  Cli& operator=(const Cli&) = delete;

  // Ends it the way a terminal's stop does, and waits for it.
  void stop() {
    ::kill(pid_, SIGTERM);
    finish();
  }

  std::string out_line() { return read_line(out_); }
  std::string err_line() { return read_line(err_); }

  Finished finish() {
    Finished done;
    done.out = read_rest(out_);
    done.err = read_rest(err_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    done.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return done;
  }

 private:
  pid_t pid_ = 0;
  int out_ = -1, err_ = -1;
};

std::vector<std::string> list_all(const fs::path& data, const std::string& wait) {
  return {"--data-dir", data.string(), "--folder-wait", wait, "invoke", "library_list", R"({"all":true})"};
}

json call(Core& core, const std::string& name, const json& args) {
  auto reply = core.invoke_and_wait({name, args.dump(), {}});
  EXPECT_EQ(reply.kind, IpcReply::Kind::Json) << name << ": " << reply.body;
  return reply.kind == IpcReply::Kind::Json ? json::parse(reply.body) : json();
}

std::string lesson_doc(const std::string& id, const std::string& title) {
  return json{
      {"schemaVersion", 2}, {"id", id}, {"title", title}, {"pages", {{{"id", "pg_1"}, {"strokes", json::array()}}}}}
      .dump();
}

// Every file and folder under `root`, by its path inside it.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    out.insert(it->path().lexically_relative(root).string());
  }
  return out;
}

std::set<std::string> listed_ids(const std::string& reply) {
  std::set<std::string> ids;
  for (const auto& row : json::parse(reply)) ids.insert(row["id"].get<std::string>());
  return ids;
}

// A package of six lessons, each with a picture, restored into a library
// that holds one lesson of its own.
class FolderOwner : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path package = dir / "p.vellorabackup";
  std::set<std::string> own = {"les_own"}, all = {"les_own"};

  void SetUp() override {
    auto source = Core::create(dir / "source", std::make_unique<MemorySecretStore>());
    ASSERT_TRUE(source);
    auto& state = (*source)->state();
    for (int i = 0; i < kLessons; ++i) {
      std::string id = "les_" + std::to_string(i);
      all.insert(id);
      call(**source, "lesson_save", {{"id", id}, {"json", lesson_doc(id, "Bài " + std::to_string(i))}});
      ASSERT_TRUE(state.assets.put(dir / "source/lessons" / id, std::string(4000, static_cast<char>('a' + i)), "png"));
    }
    auto guard = state.lock_library();
    ASSERT_TRUE(guard);
    auto exported = state.backup.export_backup(**guard, package, 1);
    ASSERT_TRUE(exported) << exported.error().message;
  }

  // A fresh library with its own lesson, its core gone.
  fs::path library(const std::string& name) {
    fs::path data = dir / name;
    auto core = Core::create(data, std::make_unique<MemorySecretStore>());
    EXPECT_TRUE(core);
    if (core) call(**core, "lesson_save", {{"id", "les_own"}, {"json", lesson_doc("les_own", "Của tôi")}});
    return data;
  }

  // The second process's answer, once it got the folder: the library it
  // lists is `expected`, each lesson once, and the folder holds exactly
  // those lessons, with nothing staged left and no renamed copy.
  void expect_whole_library(Cli& second, const fs::path& data, const std::set<std::string>& expected,
                            const std::string& what) {
    auto done = second.finish();
    ASSERT_EQ(done.status, 0) << what << ": " << done.out << done.err;
    auto rows = json::parse(done.out);
    EXPECT_EQ(rows.size(), expected.size()) << what;
    EXPECT_EQ(listed_ids(done.out), expected) << what;
    std::set<std::string> on_disk;
    for (const auto& entry : fs::directory_iterator(data / "lessons")) on_disk.insert(entry.path().filename().string());
    EXPECT_EQ(on_disk, expected) << what;
    for (const auto& id : on_disk) EXPECT_EQ(id.find("_r"), std::string::npos) << what << ": " << id;
  }
};

}  // namespace

// `serve` holds its folder: a command started beside it is refused before
// it touches anything, and a restore's staged file survives it.
TEST_F(FolderOwner, ACommandBesideServeIsRefusedAndRepairsNothing) {
  fs::path data = library("data");
  test::write_text(dir / "dist/index.html", "<!doctype html><html><head></head><body></body></html>");
  Cli serve({"--data-dir", data.string(), "serve", "--dist", (dir / "dist").string()});
  ASSERT_TRUE(serve.out_line().starts_with("http://127.0.0.1:"));
  const fs::path staged = data / "lessons/.restore/package/les_live/lesson.json";
  test::write_text(staged, "bài đang khôi phục");

  auto refused = Cli(list_all(data, "0")).finish();
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  auto error = json::parse(refused.out, nullptr, false);
  ASSERT_TRUE(error.is_object()) << refused.out;
  EXPECT_EQ(error["code"], "E_BUSY");
  // `serve` holds it, not a window: the message names no kind of program.
  EXPECT_EQ(error["message"], "Thư mục dữ liệu " + data.string() +
                                  " đang được một chương trình Vellora khác sử dụng. Hãy đóng chương trình đó rồi thử "
                                  "lại.");
  EXPECT_EQ(test::read_text(staged), "bài đang khôi phục");

  // Once serve has ended, the folder is free.
  serve.stop();
  auto listed = Cli(list_all(data, "0")).finish();
  ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_EQ(listed_ids(listed.out), own);
}

// A restore held at each step of its writing in this process, and a second
// process started meanwhile: the second waits, and the restore, let go,
// answers success with every lesson in place once.
TEST_F(FolderOwner, ASecondProcessWaitsForARestoreAtEachStep) {
  struct Case {
    const char* what;
    Step step;
    int at;
  };
  const Case cases[] = {
      {"staged", Step::Staged, 1},          {"committed", Step::Committed, 1},
      {"first moved", Step::Moved, 1},      {"half moved", Step::Moved, kLessons / 2},
      {"all moved", Step::Moved, kLessons},
  };
  for (const auto& c : cases) {
    fs::path data = library(std::string("data-") + c.what);
    auto holder = Core::create(data, std::make_unique<MemorySecretStore>());
    ASSERT_TRUE(holder) << c.what;
    auto& state = (*holder)->state();
    test::Gate reached, release;
    int seen = 0;
    state.backup.set_restore_probe([&](Step step, std::string_view) -> Status {
      if (step == c.step && ++seen == c.at) {
        reached.open();
        release.wait();
      }
      return {};
    });
    Result<BackupRestoreSummary> restored = fail(app_error_new(ErrorCode::Io, "not run"));
    std::optional<Cli> second;
    {
      std::jthread restore([&] {
        auto guard = state.lock_library();
        if (guard) restored = state.backup.restore_backup(**guard, package, 2);
      });
      test::OpenAtEnd let_go{release};
      reached.wait();
      const auto before = tree(data);
      second.emplace(list_all(data, kLongWait));
      EXPECT_TRUE(second->err_line().starts_with(kWaiting)) << c.what;
      EXPECT_EQ(tree(data), before) << c.what;
    }
    ASSERT_TRUE(restored) << c.what << ": " << restored.error().message;
    EXPECT_EQ(restored->lessons_restored, static_cast<std::uint64_t>(kLessons)) << c.what;
    EXPECT_EQ(restored->lessons_renamed, 0u) << c.what;
    holder->reset();
    expect_whole_library(*second, data, all, c.what);
  }
}

// The program relaunched while the last window is still closing: the old
// process ends with a restore either finished or cut off by the end of its
// close grace, and the new one, which waited for it, shows the whole
// package or none of it.
TEST_F(FolderOwner, ARelaunchWaitsForTheClosingProcess) {
  struct Case {
    const char* step;
    const char* at;
    bool finish;
    bool restored;
  };
  const Case cases[] = {
      {"committed", "1", true, true},
      {"committed", "1", false, true},
      {"moved", "3", false, true},
      {"staged", "1", false, false},
  };
  for (const auto& c : cases) {
    std::string what = std::string(c.step) + " " + c.at + (c.finish ? " finished" : " cut off");
    fs::path data = library("data-" + std::string(c.step) + c.at + (c.finish ? "-finished" : ""));
    auto closing = test::spawn_crash_child({"restore-held", data.string(), package.string(), c.step, c.at}, true);
    EXPECT_EQ(read_line(closing.out), "restoring") << what;
    ASSERT_EQ(read_line(closing.out), "held") << what;

    Cli relaunch(list_all(data, kLongWait));
    EXPECT_TRUE(relaunch.err_line().starts_with(kWaiting)) << what;
    std::string told = c.finish ? "go\n" : "stop\n";
    EXPECT_EQ(::write(closing.in, told.data(), told.size()), static_cast<ssize_t>(told.size()));
    ::close(closing.in);
    EXPECT_EQ(read_line(closing.out), c.finish ? "restored" : "") << what;
    int status = 0;
    ::waitpid(closing.pid, &status, 0);
    ::close(closing.out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;

    expect_whole_library(relaunch, data, c.restored ? all : own, what);
  }
}
