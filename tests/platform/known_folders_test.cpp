/*
 * Checks how the documents folder is found, first as pure text parsing, then against real folders
 * and environment variables. documents_dir_in turns the text of a user-dirs file and a home path
 * into a folder or nothing. documents_dir is then driven through one sequence of changes to disk
 * and environment, where each expectation rests on the steps before it, so their order matters.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/env_setting.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::EnvSetting;
using vellora::test::TempDir;
namespace fs = std::filesystem;

TEST(KnownFolders, TheDocumentsEntryOfUserDirs) {
  const fs::path home = "/home/co";
  struct Case {
    std::string text;
    // Empty when the text names no usable folder; "$HOME/A" with the home above gives /home/co/A.
    std::optional<fs::path> documents;
  } cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Tài liệu\"\n", home / "Tài liệu"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"",
       home / "Documents"},
      {"  XDG_DOCUMENTS_DIR = \"/srv/giao an\"\n", fs::path("/srv/giao an")},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Bài \\\"hay\\\"\"\n", home / "Bài \"hay\""},
      // The later line wins.
      {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", home / "B"},
      // The home folder itself means there is none.
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", std::nullopt},
      // Shapes that name nothing.
      {"", std::nullopt},
      {"#XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"Documents\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\n", std::nullopt},
      {"XDG_DOCUMENTS_DIRS=\"$HOME/Documents\"\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(documents_dir_in(c.text, home), c.documents) << c.text;
}

TEST(KnownFolders, DocumentsFolderFromTheDesktopsSettingsElseHome) {
  TempDir dir;
  const fs::path home = dir / "home";
  const fs::path config = dir / "config";
  fs::create_directories(home);
  EnvSetting set_home("HOME", home.c_str());
  {
    EnvSetting no_config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(documents_dir(), home);  // no settings at all
    test::write_text(home / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Tài liệu\"\n");
    EXPECT_EQ(documents_dir(), home);  // named, but not there
    // Only the folder is new here, so its existence alone changes the answer.
    fs::create_directories(home / "Tài liệu");
    EXPECT_EQ(documents_dir(), home / "Tài liệu");
  }
  EnvSetting set_config("XDG_CONFIG_HOME", config.c_str());
  // The file under home/.config still names an existing folder, so getting home back shows it is
  // no longer consulted.
  EXPECT_EQ(documents_dir(), home);  // this settings folder names none
  test::write_text(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + (dir / "docs").string() + "\"\n");
  fs::create_directories(dir / "docs");
  EXPECT_EQ(documents_dir(), dir / "docs");
  // The file must go first, since a directory cannot be created over it.
  fs::remove(config / "user-dirs.dirs");
  fs::create_directories(config / "user-dirs.dirs");  // a folder where the file must be
  EXPECT_EQ(documents_dir(), home);
  // A relative HOME gives no folder at all, not a path that depends on the working directory.
  EnvSetting relative_home("HOME", "home");
  EXPECT_EQ(documents_dir(), std::nullopt);
}
