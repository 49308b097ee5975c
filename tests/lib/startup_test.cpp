#include "lib/startup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "platform/data_folder_lock.h"
#include "support/temp_dir.h"

using namespace vellora;
using namespace std::chrono_literals;

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// What a teacher reads: the folder at most once, no error code, and a
// remedy that is one sentence of its own.
void expect_plain(const StartupNotice& notice, const std::string& folder) {
  const std::string said = notice.reason + " " + notice.remedy;
  EXPECT_LE(occurrences(said, folder), 1u) << said;
  EXPECT_EQ(said.find("E_"), std::string::npos) << said;
  EXPECT_EQ(said.find('('), said.find("(chưa đặt")) << said;  // no raw reason in brackets
  EXPECT_FALSE(notice.remedy.empty());
}

std::unique_ptr<SecretStore> memory_store() { return std::make_unique<MemorySecretStore>(); }

}  // namespace

// The window's start-up failure: one reason and one remedy for each way the
// core cannot start, found by looking at the folder itself.
TEST(StartupFailureNotice, GivesOneReasonAndOneRemedy) {
  test::TempDir dir;
  auto saved = set_panic_hook({});
  { std::ofstream(dir / "a-file") << "not a folder\n"; }

  struct Case {
    std::string name;
    std::optional<std::filesystem::path> data_dir;
    std::string reason;
    std::string remedy;
  };
  const auto file = (dir / "a-file").string();
  const auto held = dir / "held";
  std::filesystem::create_directories(held);
  const auto index_folder = dir / "index-folder";
  std::filesystem::create_directories(index_folder / "index.sqlite");
  // A FIFO would hold the start for ever; a link that leads nowhere would
  // be opened as a new, empty index at its far end.
  const auto index_fifo = dir / "index-fifo";
  std::filesystem::create_directories(index_fifo);
  ASSERT_EQ(::mkfifo((index_fifo / "index.sqlite").c_str(), 0600), 0);
  const auto index_link = dir / "index-link";
  std::filesystem::create_directories(index_link);
  std::filesystem::create_symlink(dir / "gone/index.sqlite", index_link / "index.sqlite");
  const std::vector<Case> cases = {
      // XDG_DATA_HOME naming a regular file: the folder goes inside it.
      {"a file above the data folder", dir / "a-file" / "net.ormivale.vellora.desktop",
       file + " là một tệp chứ không phải thư mục, nên Vellora không tạo được thư mục dữ liệu ở đó.",
       "Hãy đổi tên hoặc chuyển tệp này đi chỗ khác rồi mở lại Vellora."},
      {"a file in the data folder's place", dir / "a-file",
       file + " là một tệp chứ không phải thư mục, nên Vellora không tạo được thư mục dữ liệu ở đó.",
       "Hãy đổi tên hoặc chuyển tệp này đi chỗ khác rồi mở lại Vellora."},
      {"no per-user folder", std::nullopt,
       "Không tìm thấy thư mục riêng của tài khoản này để lưu sổ (chưa đặt XDG_DATA_HOME hoặc HOME).",
       "Hãy đăng nhập lại vào máy, hoặc nhờ người quản trị máy kiểm tra tài khoản, rồi mở lại Vellora."},
      {"a folder where the index must be", index_folder,
       "Ở chỗ tệp chỉ mục thư viện " + (index_folder / "index.sqlite").string() +
           " lại là một thư mục, nên Vellora không mở được thư viện.",
       "Hãy đổi tên hoặc chuyển thư mục đó đi chỗ khác rồi mở lại Vellora."},
      {"a FIFO where the index must be", index_fifo,
       "Ở chỗ tệp chỉ mục thư viện " + (index_fifo / "index.sqlite").string() +
           " lại là một thứ không phải tệp, nên Vellora không mở được thư viện.",
       "Hãy đổi tên hoặc chuyển nó đi chỗ khác rồi mở lại Vellora."},
      {"a link that leads nowhere where the index must be", index_link,
       "Ở chỗ tệp chỉ mục thư viện " + (index_link / "index.sqlite").string() +
           " lại là một liên kết trỏ tới nơi không có gì, nên Vellora không mở được thư viện.",
       "Hãy xoá liên kết đó, hoặc trả tệp mà nó trỏ tới về chỗ cũ, rồi mở lại Vellora."},
      {"a folder held by another program", held,
       "Thư mục dữ liệu " + held.string() + " đang được một chương trình Vellora khác dùng.",
       "Hãy đóng chương trình đó: Vellora sẽ tự mở tiếp ngay khi thư mục được trả lại."},
  };
  auto lock = DataFolderLock::take(held, 0ms);
  ASSERT_TRUE(lock) << lock.error().message;
  Config once;
  once.data_folder_wait_ms = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = setup_app(c.data_dir, memory_store(), nullptr, once);
    ASSERT_FALSE(failed);
    auto notice = setup_failure_notice(c.data_dir, failed.error());
    EXPECT_EQ(notice.reason, c.reason);
    EXPECT_EQ(notice.remedy, c.remedy);
    expect_plain(notice, c.data_dir ? c.data_dir->string() : std::string("/"));
  }
  set_panic_hook(saved);
}

// Failures that cannot be provoked here (a full disk) or that have no
// particular cause: still the folder once and no code.
TEST(StartupFailureNotice, NamesAFullDiskAndOtherwiseTheFolder) {
  test::TempDir dir;
  const auto data = dir / "data";
  std::filesystem::create_directories(data);
  SetupFailure full{"Failed to setup app: error encountered during setup hook: E_FULL: Ổ đĩa đầy",
                    app_error_new(ErrorCode::Full, "Ổ đĩa đầy")};
  auto notice = setup_failure_notice(data, full);
  EXPECT_EQ(notice.reason, "Ổ đĩa chứa thư mục dữ liệu " + data.string() + " đã hết chỗ trống.");
  EXPECT_EQ(notice.remedy, "Hãy xoá bớt những tệp không cần đến trên ổ đĩa này rồi mở lại Vellora.");
  expect_plain(notice, data.string());

  SetupFailure other{"Failed to setup app: error encountered during setup hook: E_IO: Lỗi đọc ghi tệp",
                     app_error_new(ErrorCode::Io, "Lỗi đọc ghi tệp")};
  notice = setup_failure_notice(data, other);
  EXPECT_EQ(notice.reason, "Vellora không mở được thư mục dữ liệu " + data.string() + ".");
  expect_plain(notice, data.string());
}

// The window waits for a folder that another program holds, says so once,
// and goes on by itself as soon as the folder is let go.
TEST(StartupWait, GoesOnOnceTheFolderIsLetGo) {
  test::TempDir dir;
  auto saved = set_panic_hook({});
  const auto data = dir / "data";
  std::filesystem::create_directories(data);
  auto lock = std::make_optional(DataFolderLock::take(data, 0ms));
  ASSERT_TRUE(*lock) << (*lock).error().message;

  std::promise<void> busy;
  int told = 0;
  std::stop_source stop;
  FolderWait wait{1ms,
                  [&] {
                    if (++told == 1) busy.set_value();
                  },
                  stop.get_token()};
  auto started =
      std::async(std::launch::async, [&] { return setup_app_waiting(data, &memory_store, nullptr, Config{}, wait); });
  busy.get_future().wait();
  lock.reset();  // the other program ends
  auto core = started.get();
  ASSERT_TRUE(core) << core.error().panic_text;
  EXPECT_EQ(told, 1);
  set_panic_hook(saved);
}

// Stopped while the folder is held (the window closed), the wait ends as a
// busy folder, and nothing of the folder was touched.
TEST(StartupWait, EndsWhenStopped) {
  test::TempDir dir;
  auto saved = set_panic_hook({});
  const auto data = dir / "data";
  std::filesystem::create_directories(data);
  auto lock = DataFolderLock::take(data, 0ms);
  ASSERT_TRUE(lock) << lock.error().message;

  std::stop_source stop;
  FolderWait wait{10ms, [&] { stop.request_stop(); }, stop.get_token()};
  auto failed = setup_app_waiting(data, &memory_store, nullptr, Config{}, wait);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().folder_busy());
  EXPECT_FALSE(std::filesystem::exists(data / "index.sqlite"));
  set_panic_hook(saved);
}
