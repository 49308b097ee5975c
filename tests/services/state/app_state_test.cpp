#include "services/state/app_state.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include <set>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "util/panic.h"

using namespace vellora;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {
Result<std::unique_ptr<AppState>> make_state(const fs::path& dir, std::shared_ptr<Clock> clock,
                                             const LibraryStartup& startup = {}) {
  return AppState::create(dir, std::make_unique<MemorySecretStore>(), std::move(clock), startup);
}
}  // namespace

TEST(AppState, CreatesFolderAndIndexWithFixedPaths) {
  TempDir dir;
  auto clock = std::make_shared<test::FakeClock>();
  std::int64_t startup_now = -1;
  LibraryService* started = nullptr;
  auto state = make_state(dir / "data", clock,
                          [&](const DataFolderLock& held, AppState& started_state, IndexDb&, std::int64_t now) {
                            // The repairs are handed the lock on the very folder they repair.
                            EXPECT_TRUE(held.check_still_at(dir / "data"));
                            started = &started_state.library;
                            startup_now = now;
                            return std::vector<RestoreLeftover>{};
                          });
  ASSERT_TRUE(state) << state.error().message;
  // The services work in the folder held, reached through the lock.
  const fs::path& held = (*state)->held_dir;
  EXPECT_EQ((*state)->data_dir, dir / "data");
  EXPECT_TRUE(fs::equivalent(held, dir / "data"));
  EXPECT_NE(held, dir / "data");
  EXPECT_EQ((*state)->index_path, held / "index.sqlite");
  EXPECT_EQ((*state)->model_cache_dir, held / "nvidia-3d-cache");
  EXPECT_EQ((*state)->command_log.dir(), held / "logs");
  EXPECT_EQ((*state)->named_path(held / "lessons/les_1"), dir / "data/lessons/les_1");
  EXPECT_EQ((*state)->named_path(held), dir / "data");
  EXPECT_EQ((*state)->named_path(dir / "elsewhere"), dir / "elsewhere");
  EXPECT_EQ((*state)->config.ai_requests_per_minute, 12u);
  EXPECT_EQ(started, &(*state)->library);
  EXPECT_TRUE(fs::exists(dir / "data/index.sqlite"));
  EXPECT_FALSE(fs::exists(dir / "data/logs"));
  EXPECT_FALSE(fs::exists(dir / "data/nvidia-3d-cache"));
  EXPECT_EQ(startup_now, clock->wall_ms());
}

TEST(AppState, CorruptIndexIsSetAsideAndReplaced) {
  TempDir dir;
  auto clock = std::make_shared<test::FakeClock>();
  clock->set_wall_ms(1734000000123);
  test::write_text(dir / "index.sqlite", std::string(4096, '#'));
  auto state = make_state(dir.path(), clock);
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(test::read_text(dir / "index.corrupt-1734000000123.sqlite"), std::string(4096, '#'));
  auto guard = (*state)->lock_library();
  ASSERT_TRUE(guard);
  auto rows = (*guard)->prepare("SELECT count(*) FROM schema_migrations");
  ASSERT_TRUE(*rows->step());
  EXPECT_EQ(*rows->integer(0), 1);
}

// A folder where the index must be is no passing fault: the start fails
// naming the place, not retryable, and leaves the folder where it is.
TEST(AppState, AFolderWhereTheIndexMustBeIsToldByNameForGood) {
  for (bool through_link : {false, true}) {
    SCOPED_TRACE(through_link ? "a link to a folder" : "a folder");
    TempDir dir;
    fs::create_directories(dir / "data/kept");
    if (through_link) fs::create_directory_symlink(dir / "data/kept", dir / "data/index.sqlite");
    else fs::create_directories(dir / "data/index.sqlite/kept");
    auto state = make_state(dir / "data", std::make_shared<test::FakeClock>());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().code, ErrorCode::Io);
    EXPECT_FALSE(state.error().retryable);
    EXPECT_EQ(state.error().message, "Ở chỗ tệp chỉ mục thư viện " + (dir / "data/index.sqlite").string() +
                                         " lại là một thư mục, nên Vellora không mở được thư viện. Hãy đổi tên hoặc "
                                         "chuyển thư mục đó đi chỗ khác rồi mở lại Vellora.");
    EXPECT_EQ(state.error().detail.at("kind"), DetailValue("IsADirectory"));
    EXPECT_TRUE(fs::is_directory(dir / "data/index.sqlite"));
  }
}

// Nor is anything else where the index must be that no open turns into a
// file: it is refused at once (a FIFO opened to read waits for a writer for
// ever), named with what stands there, for good, and left as it is. A link
// that leads nowhere is not opened, which would make a new, empty index at
// its far end.
TEST(AppState, WhatIsNoFileWhereTheIndexMustBeIsToldByNameAtOnce) {
  const std::string no_file =
      " lại là một thứ không phải tệp, nên Vellora không mở được thư viện. Hãy đổi tên hoặc "
      "chuyển nó đi chỗ khác rồi mở lại Vellora.";
  struct Case {
    std::string what, told, kind;
  };
  const Case cases[] = {
      {"fifo", no_file, "InvalidInput"},
      {"socket", no_file, "InvalidInput"},
      {"device", no_file, "InvalidInput"},
      {"loop", no_file, "InvalidInput"},
      {"dangling",
       " lại là một liên kết trỏ tới nơi không có gì, nên Vellora không mở được thư viện. Hãy xoá liên kết đó, hoặc "
       "trả tệp mà nó trỏ tới về chỗ cũ, rồi mở lại Vellora.",
       "NotFound"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A short folder: a socket's path must fit its address.
    fs::path data = fs::temp_directory_path() / ("vix-" + std::to_string(::getpid())) / c.what;
    fs::remove_all(data.parent_path());
    fs::create_directories(data / "elsewhere");
    fs::path index = data / "index.sqlite";
    int socket_fd = -1;
    if (c.what == "fifo") {
      ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
    } else if (c.what == "socket") {
      socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, index.c_str());
      ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    } else if (c.what == "device") {
      fs::create_symlink("/dev/zero", index);
    } else if (c.what == "loop") {
      fs::create_symlink("index.sqlite", index);
    } else {
      fs::create_symlink(data / "elsewhere/index.sqlite", index);
    }
    auto state = make_state(data, std::make_shared<test::FakeClock>());
    if (socket_fd >= 0) ::close(socket_fd);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().code, ErrorCode::Io);
    EXPECT_FALSE(state.error().retryable);
    EXPECT_EQ(state.error().message, "Ở chỗ tệp chỉ mục thư viện " + index.string() + c.told);
    EXPECT_EQ(state.error().detail.at("kind"), DetailValue(c.kind));
    EXPECT_EQ(state.error().detail.at("name"), DetailValue("index.sqlite"));
    EXPECT_TRUE(fs::symlink_status(index).type() != fs::file_type::regular);
    EXPECT_FALSE(fs::exists(data / "elsewhere/index.sqlite"));
    fs::remove_all(data.parent_path());
  }
}

TEST(AppState, DataFolderThatCannotBeCreatedFails) {
  TempDir dir;
  test::write_text(dir / "file", "x");
  auto state = make_state(dir / "file/data", std::make_shared<test::FakeClock>());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().code, ErrorCode::Io);
}

TEST(AppState, PanicUnderTheLibraryLockBreaksIt) {
  TempDir dir;
  auto state = make_state(dir.path(), std::make_shared<test::FakeClock>());
  ASSERT_TRUE(state);
  try {
    auto guard = (*state)->lock_library();
    ASSERT_TRUE(guard);
    throw Panic("broken invariant");
  } catch (const Panic&) {
  }
  for (int i = 0; i < 2; ++i) {
    auto again = (*state)->lock_library();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, ErrorCode::Busy);
    EXPECT_EQ(again.error().message, "Thư viện đang bận, hãy thử lại");
    EXPECT_TRUE(again.error().retryable);
  }
}

// A second state on a folder that a live one holds, as a second process
// would start: it gives up without opening the index or repairing
// anything, so the first one's work in progress stays as it is.
TEST(AppState, AFolderHeldByAnotherStateIsLeftAlone) {
  TempDir dir;
  auto clock = std::make_shared<test::FakeClock>();
  int repairs = 0;
  auto count_repairs = [&](const DataFolderLock&, AppState&, IndexDb&, std::int64_t) {
    ++repairs;
    return std::vector<RestoreLeftover>{};
  };
  auto first = make_state(dir.path(), clock, count_repairs);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_EQ(repairs, 1);
  // What a restore in progress has staged, and a lesson folder not yet indexed.
  test::write_text(dir / "lessons/.restore/package/les_live/lesson.json", "{}");
  test::write_text(dir / "lessons/les_new/lesson.json", "{}");

  Config quick;
  quick.data_folder_wait_ms = 0;
  auto second = AppState::create(dir.path(), std::make_unique<MemorySecretStore>(), clock, count_repairs, quick);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ErrorCode::Busy);
  EXPECT_NE(second.error().message.find(dir.path().string()), std::string::npos) << second.error().message;
  EXPECT_EQ(repairs, 1);
  EXPECT_TRUE(fs::exists(dir / "lessons/.restore/package/les_live/lesson.json"));
  EXPECT_TRUE(fs::exists(dir / "lessons/les_new/lesson.json"));
  {
    // The first still has the index to itself.
    auto guard = (*first)->lock_library();
    ASSERT_TRUE(guard);
    EXPECT_TRUE((*guard)->exec("INSERT INTO app_kv (k, v, updated_at_ms) VALUES ('k', 'v', 1)"));
  }

  // Once the first is gone, the folder is free, and its repairs run.
  first->reset();
  auto third = AppState::create(dir.path(), std::make_unique<MemorySecretStore>(), clock, count_repairs, quick);
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ(repairs, 2);
}

// What a process killed midway leaves in the folder: the write probe's file
// and a picked 3-D file's conversion, a dataset model's download. They go
// at the next start, once the folder is held; a process that finds the
// folder held touches none of them, and nothing whose name is not exactly
// theirs is taken.
TEST(AppState, LeftoversOfAKilledProcessGoOnceTheFolderIsHeld) {
  TempDir dir;
  auto clock = std::make_shared<test::FakeClock>();
  auto first = make_state(dir.path(), clock);
  ASSERT_TRUE(first) << first.error().message;
  const std::vector<std::string> leftovers = {
      ".write-check-AbC123",
      ".write-check-000000",
      "nvidia-3d-cache/.converting/local_bai_hoc.obj",
      "nvidia-3d-cache/.converting/local_Mo-hinh_3.obj",
      "nvidia-3d-cache/chair-01_A.usd",
  };
  const std::vector<std::string> kept = {
      ".write-check-AbC12",
      ".write-check-AbC1234",
      ".write-check-AbC12!",
      "write-check-AbC123",
      ".write-check-AbC123.txt",
      "nvidia-3d-cache/.converting/ghi chú.txt",
      "nvidia-3d-cache/.converting/local_.obj",
      "nvidia-3d-cache/.converting/local_bài.obj",
      "nvidia-3d-cache/.converting/model.obj",
      "nvidia-3d-cache/chair-01_A.obj",
      "nvidia-3d-cache/ghế.usd",
      "nvidia-3d-cache/.usd",
  };
  for (const auto& name : leftovers) test::write_text(dir / name, "left");
  for (const auto& name : kept) test::write_text(dir / name, "kept");
  // A folder under a probe's name is not the probe's.
  test::write_text(dir / ".write-check-Dir123/inside", "kept");
  fs::create_symlink(dir / "nowhere", dir / ".write-check-Lnk123");

  Config quick;
  quick.data_folder_wait_ms = 0;
  auto second = AppState::create(dir.path(), std::make_unique<MemorySecretStore>(), clock, {}, quick);
  ASSERT_FALSE(second);
  for (const auto& name : leftovers) EXPECT_TRUE(fs::exists(dir / name)) << name;

  first->reset();
  auto third = AppState::create(dir.path(), std::make_unique<MemorySecretStore>(), clock, {}, quick);
  ASSERT_TRUE(third) << third.error().message;
  for (const auto& name : leftovers) EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ".write-check-Lnk123")));
  for (const auto& name : kept) EXPECT_EQ(test::read_text(dir / name), "kept") << name;
  EXPECT_EQ(test::read_text(dir / ".write-check-Dir123/inside"), "kept");
  // The new start's own probe left nothing either.
  std::set<std::string> probe_like;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".write-check-")) probe_like.insert(name);
  }
  EXPECT_EQ(probe_like, (std::set<std::string>{".write-check-AbC12", ".write-check-AbC1234", ".write-check-AbC12!",
                                               ".write-check-AbC123.txt", ".write-check-Dir123"}));
}
