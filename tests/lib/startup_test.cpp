#include "lib/startup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/data_folder_lock.h"
#include "support/temp_dir.h"

using namespace vellora;
using namespace std::chrono_literals;

// The window's start-up failure dialog: a folder held by another Vellora
// program is told in the lock's own words (which program, what to do), not
// as a folder that cannot be created or written.
TEST(StartupFailureDialog, SaysWhatKeptTheFolderAndWhatToDo) {
  test::TempDir dir;
  auto saved = set_panic_hook({});
  const auto data = dir / "data";
  std::filesystem::create_directories(data);

  auto held = DataFolderLock::take(data, 0ms);
  ASSERT_TRUE(held) << held.error().message;
  Config config;
  config.data_folder_wait_ms = 0;
  auto busy = setup_app(data, std::make_unique<MemorySecretStore>(), nullptr, config);
  ASSERT_FALSE(busy);
  EXPECT_EQ(setup_failure_detail(data, busy.error()),
            "Thư mục dữ liệu " + data.string() +
                " đang được một chương trình Vellora khác sử dụng. Hãy đóng chương trình đó rồi thử lại.");

  { std::ofstream(dir / "blocked") << "x"; }
  auto blocked = setup_app(dir / "blocked", std::make_unique<MemorySecretStore>());
  ASSERT_FALSE(blocked);
  const std::string detail = setup_failure_detail(dir / "blocked", blocked.error());
  EXPECT_TRUE(detail.starts_with("Không mở được thư mục dữ liệu " + (dir / "blocked").string() + " (E_")) << detail;
  EXPECT_TRUE(detail.ends_with("). Hãy kiểm tra rằng thư mục này tạo được và ghi được, rồi mở lại Vellora.")) << detail;

  EXPECT_TRUE(setup_failure_detail(std::nullopt, setup_app(std::nullopt, nullptr).error())
                  .starts_with("Không mở được thư mục dữ liệu (không xác định: chưa đặt XDG_DATA_HOME hoặc HOME)"));
  set_panic_hook(saved);
}
