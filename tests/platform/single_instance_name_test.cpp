#include "platform/single_instance_name.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

using namespace vellora;
namespace fs = std::filesystem;

// Every way of naming one data folder claims the same name, so a second
// launch through a linked XDG_DATA_HOME hands over instead of starting a
// second program on the same files.
TEST(SingleInstanceName, EveryPathToOneFolderGivesOneName) {
  vellora::test::TempDir dir;
  const fs::path real_home = dir / "real-share";
  const fs::path data = real_home / "net.ormivale.vellora.desktop";
  fs::create_directories(data);
  fs::create_directory_symlink(real_home, dir / "linked-share");
  fs::create_directory_symlink(data, dir / "linked-data");
  fs::create_directories(dir / "other");

  const std::string name = single_instance_name(data);
  ASSERT_TRUE(name.starts_with("net.ormivale.vellora.desktop/"));
  EXPECT_EQ(name.size(), std::string("net.ormivale.vellora.desktop/").size() + 32);

  const std::vector<fs::path> same = {
      dir / "linked-share/net.ormivale.vellora.desktop",
      dir / "linked-data",
      dir / "other/../real-share/net.ormivale.vellora.desktop",
      fs::path(data.string() + "/"),
      fs::relative(data, fs::current_path()),
  };
  for (const auto& path : same) EXPECT_EQ(single_instance_name(path), name) << path;

  // A folder that does not exist yet (the first launch) resolves through
  // the links of its existing parents too.
  EXPECT_EQ(single_instance_name(dir / "linked-share/new-folder"), single_instance_name(real_home / "new-folder"));
  EXPECT_NE(single_instance_name(real_home / "new-folder"), name);
  EXPECT_NE(single_instance_name(dir / "other"), name);
}
