// A downloaded package's own name and version against the release it was
// offered as, read by the real dpkg-deb from real packages built for the test.
#include "services/update/package_identity.h"

#include <gtest/gtest.h>

#include "support/debian_package.h"
#include "support/temp_dir.h"

using namespace vellora;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(PackageIdentity, DebianVersionOfARelease) {
  struct Case {
    const char* release;
    const char* debian;
  } cases[] = {
      {"2.1.0", "2.1.0"},
      {" v2.1.0 ", "2.1.0"},
      {"2.1.0-beta.1", "2.1.0~beta.1"},
      {"2.1.0-rc-2", "2.1.0~rc-2"},
  };
  for (const auto& c : cases) EXPECT_EQ(debian_version_of(c.release), c.debian) << c.release;
}

TEST(PackageIdentity, OnlyThisProgramAtTheOfferedVersionPasses) {
  TempDir dir;
  // A folder whose name a shell would split and expand.
  fs::path folder = dir / "updates; $(touch x) *";
  fs::create_directories(folder);
  struct Case {
    const char* name;
    const char* built_name;  // nullptr: bytes that are no package
    const char* built_version;
    const char* release;
    const char* outcome;  // "ok", or the refusal
  } cases[] = {
      {"the release", "vellora", "2.1.0", "v2.1.0", "ok"},
      {"a pre-release", "vellora", "2.1.0~beta.1", "2.1.0-beta.1", "ok"},
      {"another program of the same signer", "vellora-tools", "2.1.0", "2.1.0",
       "Gói tải về là gói “vellora-tools”, không phải gói “vellora”, nên Vellora không cài gói này."},
      {"an older release", "vellora", "2.0.9", "2.1.0",
       "Gói tải về mang phiên bản 2.0.9, không khớp phiên bản 2.1.0 đã công bố, nên Vellora không cài gói này."},
      // A Debian revision is no pre-release: 2.1.0-beta.1 is a build of 2.1.0.
      {"a revision taken for a pre-release", "vellora", "2.1.0-beta.1", "2.1.0-beta.1",
       "Gói tải về mang phiên bản 2.1.0-beta.1, không khớp phiên bản 2.1.0~beta.1 đã công bố, nên Vellora không cài "
       "gói này."},
      {"no package at all", nullptr, "", "2.1.0",
       "Tệp tải về không phải gói cài đặt .deb đọc được, nên Vellora không cài gói này."},
  };
  PackageReader reader;
  for (const auto& c : cases) {
    fs::path file = folder / "Vellora-update.deb.unchecked";
    test::write_text(file, c.built_name ? test::build_debian_package(dir.path(), c.built_name, c.built_version)
                                        : std::string("deb bytes"));
    auto checked = check_package_identity(reader, file, c.release);
    EXPECT_EQ(checked ? "ok" : checked.error().message, c.outcome) << c.name;
    if (!checked) {
      EXPECT_EQ(checked.error().code, ErrorCode::Corrupt) << c.name;
      EXPECT_FALSE(checked.error().retryable) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(PackageIdentity, AReaderThatCannotRunRefusesThePackage) {
  TempDir dir;
  fs::path file = dir / "v.deb";
  test::write_text(file, test::build_debian_package(dir.path(), "vellora", "2.1.0"));
  auto checked = check_package_identity({.program = (dir / "no-dpkg-deb").string()}, file, "2.1.0");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, ErrorCode::Io);
  EXPECT_EQ(checked.error().message, "Không kiểm tra được gói cập nhật vì máy này chưa có no-dpkg-deb.");
}

}  // namespace
