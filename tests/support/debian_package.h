/*
 * Builds a throwaway Debian package for tests by writing a control file and one README into a
 * tree, running dpkg-deb over it and returning the bytes of the resulting file.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/child_process.h"
#include "support/temp_dir.h"

namespace vellora::test {

// A small real Debian package named `name` at `version`, built with
// dpkg-deb in `dir`: its bytes.
inline std::string build_debian_package(const std::filesystem::path& dir, const std::string& name,
                                        const std::string& version) {
  // Name and version are both in the path, so packages that differ in either can share one `dir`.
  std::filesystem::path root = dir / ("package-" + name + "-" + version);
  write_text(root / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                              "\nArchitecture: all\nMaintainer: Test <test@example.invalid>\n"
                                              "Description: a package for the update tests\n");
  write_text(root / "usr/share/doc" / name / "README", "test\n");
  std::filesystem::path out = dir / (name + "_" + version + ".deb");
  auto builder = find_program("dpkg-deb");
  EXPECT_TRUE(builder) << "dpkg-deb is not installed";
  // EXPECT_TRUE records the failure but carries on, so this return keeps the empty result from
  // being dereferenced below.
  if (!builder) return {};
  auto run = run_child(
      {.program = *builder, .args = {"--build", root.native(), out.native()}, .env = current_environment()}, {});
  EXPECT_TRUE(run.exited_zero()) << run.err;
  return read_text(out);
}

}  // namespace vellora::test
