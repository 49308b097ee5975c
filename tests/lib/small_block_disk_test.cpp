// A data folder on a nearly full ext4 with 1 KiB blocks (the default for
// small images), each command run by `vellora-cli` as a process of its own:
// whatever little room is left, every command answers, with its result or
// E_FULL, and no process is ended by a signal. A "-shm" file mapped into
// memory is what used to fail here: grown by writing one byte per 4 KiB page,
// it held holes the disk could not fill, and touching one was SIGBUS.
//
// The file system is a real image made with mkfs.ext4 and loop-mounted for
// each case; where that is refused (no root, no loop device) the test is
// skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "support/temp_dir.h"

using namespace vellora;
using json = nlohmann::json;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kId = "les_full";

std::optional<fs::path> system_program(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    if (is_executable_file(fs::path(folder) / name)) return fs::path(folder) / name;
  }
  return std::nullopt;
}

ChildResult run(const fs::path& program, std::vector<std::string> args) {
  return run_child({program, std::move(args), current_environment(), std::nullopt}, {});
}

// An 8 MiB ext4 with 1 KiB blocks, mounted on `mount_point` until the
// object goes, on every path out of a test.
class SmallDisk {
 public:
  SmallDisk(const fs::path& image, fs::path mount_point) : mount_point_(std::move(mount_point)) {
    auto mkfs = system_program("mkfs.ext4");
    auto mount = system_program("mount");
    if (!mkfs || !mount) {
      refused_ = "no mkfs.ext4 or mount on this machine";
      return;
    }
    test::write_text(image, "");
    fs::resize_file(image, 8 << 20);
    fs::create_directories(mount_point_);
    auto made = run(*mkfs, {"-q", "-F", "-b", "1024", image.string()});
    if (!made.exited_zero()) {
      refused_ = "mkfs.ext4 failed: " + made.err;
      return;
    }
    auto mounted = run(*mount, {"-o", "loop", image.string(), mount_point_.string()});
    if (!mounted.exited_zero()) {
      refused_ = "cannot loop-mount an image here: " + mounted.err;
      return;
    }
    mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_ && ::umount2(mount_point_.c_str(), 0) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Why the disk could not be made; empty once it is mounted.
  const std::string& refused() const { return refused_; }

  // Fills the disk, then gives back `free_bytes` of it.
  void leave_free(std::uint64_t free_bytes) const {
    int fd = ::open((mount_point_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(65536, 'x');
    // Room held back for writes not yet on the disk comes free once they
    // are, so the disk is filled again after that.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) > 0) {
        }
      }
      ::fsync(fd);
    }
    off_t filled = ::lseek(fd, 0, SEEK_END);
    ASSERT_GT(filled, static_cast<off_t>(free_bytes));
    ASSERT_EQ(::ftruncate(fd, filled - static_cast<off_t>(free_bytes)), 0);
    // The blocks given back are free once the journal has them.
    ASSERT_EQ(::syncfs(fd), 0);
    ::close(fd);
  }

 private:
  fs::path mount_point_;
  std::string refused_;
  bool mounted_ = false;
};

// A save of about 300 kB; its number is its title.
std::string save_body(int n) {
  json doc = {{"schemaVersion", 2},
              {"id", kId},
              {"title", "save " + std::to_string(n)},
              {"pages", {{{"id", "pg_1"}, {"strokes", json::array()}}}}};
  std::string text;
  for (int s = 0; (text = doc.dump()).size() < 300'000; ++s) {
    doc["pages"][0]["strokes"].push_back(
        {{"id", "st_" + std::to_string(s)}, {"points", std::vector<double>(150, n + s / 1000.0)}});
  }
  return json{{"id", kId}, {"json", text}}.dump();
}

// How a command ended: "result" with its JSON, its error's code, or how it
// was ended otherwise.
std::pair<std::string, json> answer(const ChildResult& run) {
  if (run.end == ChildEnd::Signaled) return {"signal " + std::to_string(run.signal), nullptr};
  auto reply = json::parse(run.out, nullptr, false);
  if (run.exited_zero()) return {"result", reply};
  if (run.end == ChildEnd::Exited && run.exit_code == 1 && reply.is_object()) return {reply.value("code", ""), reply};
  return {"exit " + std::to_string(run.exit_code) + ": " + run.err, nullptr};
}

}  // namespace

TEST(SmallBlockDisk, EveryCommandAnswersOnANearlyFullDisk) {
  TempDir dir;
  const fs::path cli = VELLORA_CLI_PATH;
  std::vector<fs::path> saves;
  for (int n : {1, 2}) {
    saves.push_back(dir / ("save" + std::to_string(n) + ".json"));
    test::write_text(saves.back(), save_body(n));
  }
  // Room left, in bytes: each of these ended every command below with
  // SIGBUS while the log's index was a mapped "-shm" file.
  for (std::uint64_t free_bytes : {24'576u, 28'672u, 31'744u, 36'864u}) {
    const std::string what = std::to_string(free_bytes) + " bytes free";
    const fs::path mount_point = dir / ("mnt-" + std::to_string(free_bytes));
    SmallDisk disk(dir / ("disk-" + std::to_string(free_bytes) + ".img"), mount_point);
    if (!disk.refused().empty()) GTEST_SKIP() << disk.refused();
    const std::string data = (mount_point / "data").string();
    auto invoke = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"--data-dir", data, "invoke"});
      return run(cli, std::move(args));
    };
    for (const auto& save : saves) {
      auto saved = invoke({"lesson_save", "--body-file", save.string()});
      ASSERT_TRUE(saved.exited_zero()) << what << ": " << saved.out << saved.err;
    }
    ASSERT_NO_FATAL_FAILURE(disk.leave_free(free_bytes)) << what;

    // A change answers its result or E_FULL; reads answer their result.
    auto pinned = answer(invoke({"lesson_pin", json{{"id", kId}, {"pinned", true}}.dump()}));
    EXPECT_TRUE(pinned.first == "result" || pinned.first == "E_FULL") << what << ": lesson_pin " << pinned.first;
    auto opened = answer(invoke({"lesson_open", json{{"id", kId}}.dump()}));
    EXPECT_EQ(opened.first, "result") << what << ": lesson_open";
    if (opened.first == "result") {
      EXPECT_EQ(json::parse(opened.second["json"].get<std::string>())["title"], "save 2") << what;
    }
    auto listed = answer(invoke({"library_list", R"({"all":true})"}));
    EXPECT_EQ(listed.first, "result") << what << ": library_list";
    if (listed.first == "result") {
      ASSERT_EQ(listed.second.size(), 1u) << what;
      // The pin is in the library exactly when it was answered as done.
      EXPECT_EQ(listed.second[0]["isPinned"], pinned.first == "result") << what;
    }
  }
}
