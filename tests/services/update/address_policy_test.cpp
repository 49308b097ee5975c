/*
 * Checks which addresses an update may be downloaded from or opened at, and how the release page
 * and the installer's extension are chosen. validate_update_url judges only the form of an
 * address: its length, characters and scheme. check_download_url and check_page_url give the same
 * refusals for a bad form, then compare the host with the official ones, each with its own
 * message. The loopback flag admits plain HTTP to the local machine, whatever the host list says,
 * as long as a port is given.
 */
#include "services/update/address_policy.h"

#include <gtest/gtest.h>

using namespace vellora;

namespace {

// The first host also supplies the default release page.
const ReleaseHosts kHosts{"vellora.ormivale.net", "staging.vellora.ormivale.net", "download.ormivale.net"};

// Not a message of the policy, only the word outcome() gives for success, so that one table column
// can hold either result.
constexpr const char* kOk = "ok";
constexpr const char* kInvalid = "Địa chỉ cập nhật không hợp lệ";
constexpr const char* kUnsafe = "Địa chỉ cập nhật chứa ký tự không an toàn";
constexpr const char* kHttps = "Chỉ cho phép tải cập nhật qua HTTPS";
constexpr const char* kDownloadHost = "Chỉ cho phép tải gói cập nhật từ máy chủ phát hành chính thức của Vellora";
constexpr const char* kPageHost = "Chỉ cho phép mở trang thuộc máy chủ phát hành chính thức của Vellora";

// Reduces a status to one string to compare. On the way it checks that a refusal is an input
// error, not retryable and without detail. It uses EXPECT because a fatal ASSERT cannot stand in a
// function that returns a value.
std::string outcome(const Status& s) {
  if (s) return kOk;
  EXPECT_EQ(s.error().code, ErrorCode::Input);
  EXPECT_FALSE(s.error().retryable);
  EXPECT_TRUE(s.error().detail.empty());
  return s.error().message;
}

TEST(UpdateAddressPolicy, ValidatesEveryAddress) {
  struct Case {
    std::string url;
    bool loopback;
    const char* expected;
  } cases[] = {
      {"https://x.example/a", false, kOk},
      {"  https://x.example/a\n", false, kOk},
      {"https://", false, kOk},
      {"https://x.example/a b", false, kUnsafe},
      {"https://x.example/a\tb", false, kUnsafe},
      {"https://x.example/a\u00a0b", false, kUnsafe},
      {"https://x.example/a\u3000b", false, kUnsafe},
      {"https://x.example/a\"b", false, kUnsafe},
      {"https://x.example/a'b", false, kUnsafe},
      {"https://x.example/a`b", false, kUnsafe},
      {"https://x.example/a\u0085b", false, kUnsafe},
      {"https://x.example/a\u2009b", false, kUnsafe},
      {"http://x.example/a b", false, kUnsafe},
      {"", false, kInvalid},
      {"   ", false, kInvalid},
      {"HTTPS://x.example/", false, kHttps},
      {"http://vellora.ormivale.net/", false, kHttps},
      {"http://127.0.0.1:8080/x", false, kHttps},
      {"http://127.0.0.1:8080/x", true, kOk},
      {"http://localhost:1/x", true, kOk},
      {"http://127.0.0.1/x", true, kHttps},
      {"ftp://x/", true, kHttps},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(validate_update_url(c.url, c.loopback)), c.expected) << c.url;
}

TEST(UpdateAddressPolicy, LengthCountsBytes) {
  std::string base = "https://x.example/";
  // The limit of 2048 bytes is inclusive: 18 bytes of base and 2030 letters pass, and one letter
  // more fails.
  std::string exact = base + std::string(2048 - base.size(), 'a');
  EXPECT_EQ(outcome(validate_update_url(exact, false)), kOk);
  EXPECT_EQ(outcome(validate_update_url(exact + "a", false)), kInvalid);
  // 700 letters make 2100 bytes, over the limit though well under it in characters. The text has
  // no scheme either, so the answer also shows that length is judged first.
  std::string wide;
  for (int i = 0; i < 700; ++i) wide += "\u1ea1";  // three bytes each
  EXPECT_EQ(outcome(validate_update_url(wide, false)), kInvalid);
}

TEST(UpdateAddressPolicy, DownloadsAndPagesOnlyFromOfficialHosts) {
  // The host must match exactly and be followed by a slash. Without the slash,
  // "vellora.ormivale.network" and "vellora.ormivale.net.evil.example" would pass as prefixes. A
  // port, a user name or capitals in the host are refused too.
  struct Case {
    std::string url;
    bool loopback;
    const char* download;
    const char* page;
  } cases[] = {
      {"https://vellora.ormivale.net/releases/x.msi", false, kOk, kOk},
      {"https://staging.vellora.ormivale.net/x", false, kOk, kOk},
      {"https://download.ormivale.net/x", false, kOk, kOk},
      {" https://vellora.ormivale.net/x ", false, kOk, kOk},
      {"https://vellora.ormivale.net:443/x", false, kDownloadHost, kPageHost},
      {"https://vellora.ormivale.net", false, kDownloadHost, kPageHost},
      {"https://vellora.ormivale.network/x", false, kDownloadHost, kPageHost},
      {"https://vellora.ormivale.net.evil.example/x", false, kDownloadHost, kPageHost},
      {"https://user@vellora.ormivale.net/x", false, kDownloadHost, kPageHost},
      {"https://VELLORA.ormivale.net/x", false, kDownloadHost, kPageHost},
      {"https://other.example/x", false, kDownloadHost, kPageHost},
      {"https://other.example/a b", false, kUnsafe, kUnsafe},
      {"http://vellora.ormivale.net/x", false, kHttps, kHttps},
      {"http://127.0.0.1:9/x.msi", true, kOk, kOk},
      {"http://127.0.0.1/x.msi", true, kHttps, kHttps},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(check_download_url(kHosts, c.url, c.loopback)), c.download) << c.url;
    EXPECT_EQ(outcome(check_page_url(kHosts, c.url, c.loopback)), c.page) << c.url;
  }
}

TEST(UpdateAddressPolicy, ReleasePageChoice) {
  // The address is trimmed only for the check; what comes back still has its spaces. A foreign,
  // blank or missing address gives no value, not an error.
  EXPECT_EQ(official_page_url(kHosts, std::string("  https://vellora.ormivale.net/r  ")),
            std::optional<std::string>("  https://vellora.ormivale.net/r  "));
  EXPECT_EQ(official_page_url(kHosts, std::string("https://other.example/r")), std::nullopt);
  EXPECT_EQ(official_page_url(kHosts, std::string("")), std::nullopt);
  EXPECT_EQ(official_page_url(kHosts, std::string("  ")), std::nullopt);
  EXPECT_EQ(official_page_url(kHosts, std::nullopt), std::nullopt);
  EXPECT_EQ(default_release_page_url(kHosts), "https://vellora.ormivale.net/releases/");
}

TEST(UpdateAddressPolicy, InstallerExtension) {
  // The query and fragment are left out before the ending is compared, in any case, and the answer
  // is in lower case. An unknown ending, a trailing slash or a missing dot, as in "xmsi", falls
  // back to "exe".
  struct Case {
    const char* url;
    const char* ext;
  } cases[] = {
      {"https://h/x.MSI", "msi"},     {"https://h/x.msi?a=1", "msi"}, {"https://h/x.msi#top", "msi"},
      {"https://h/x?f=a.exe", "exe"}, {"https://h/x.tar.gz", "exe"},  {"https://h/x.zip/", "exe"},
      {"https://h/x.EXE?x=1", "exe"}, {"https://h/x.dmg", "dmg"},     {"https://h/x.pkg", "pkg"},
      {"https://h/x.zip", "zip"},     {"https://h/xmsi", "exe"},      {"https://h/v_2.1_amd64.DEB", "deb"},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_extension(c.url), c.ext) << c.url;
}

}  // namespace
