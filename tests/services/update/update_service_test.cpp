// The updater against a release server on 127.0.0.1, with a signing key made
// for the run and a launcher that only records what it would start.
#include "services/update/update_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/document/sha256.h"
#include "services/update/version.h"
#include "support/debian_package.h"
#include "support/fake_launcher.h"
#include "support/release_server.h"
#include "support/scripts.h"
#include "support/temp_dir.h"

using namespace vellora;
using nlohmann::json;
using vellora::test::RecordingLauncher;
using vellora::test::ReleaseServer;
using vellora::test::ReleaseSigner;
using vellora::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kPlatform(kUpdatePlatformKey);
constexpr const char* kDownloadHost = "Chỉ cho phép tải gói cập nhật từ máy chủ phát hành chính thức của Vellora";

// Gives each test its own key, server, data folder and recording launcher. service() reads
// settings when it is called, so a test edits settings first and then asks for a service. Tests of
// the decision alone go through evaluate() and need no transfer.
class Updater : public ::testing::Test {
 protected:
  ReleaseSigner signer;
  ReleaseServer server;
  TempDir dir;
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  // server.settings takes signer, so both must be declared, and therefore built, above this
  // member.
  UpdateSettings settings = server.settings(signer);
  std::optional<UpdatePublicKey> key = parse_update_public_key(signer.public_hex());

  // One recorder fills both launcher roles, starting installers and opening pages, and the test
  // keeps a share in it to read back what happened.
  UpdateService service() { return UpdateService(settings, dir.path(), launcher, launcher); }

  // Joins the fields as given, so callers pass them already normalised: trimmed, without a v
  // prefix, flags sorted by name. An absent field is passed as an empty string and keeps its line.
  std::string control_signature(const std::string& version, const std::string& minimum, const std::string& banner,
                                const std::string& flags) {
    return signer.sign("VELLORA-CTL1\n" + version + "\n" + minimum + "\n" + banner + "\n" + flags);
  }
  // Builds a correctly signed entry for bytes. The url is outside the signed text, so a test can
  // point a genuine entry at whatever host it needs; version must already be without its prefix.
  json artifact(const std::string& version, const std::string& url, const std::string& bytes,
                std::string_view platform = kUpdatePlatformKey) {
    std::string digest = sha256_hex(bytes);
    return {{"url", url},
            {"sha256", digest},
            {"signature", signer.sign("VELLORA-ART1\n" + version + "\n" + std::string(platform) + "\n" + digest)},
            {"sizeBytes", bytes.size()}};
  }
  UpdateManifest manifest(const json& j) {
    auto m = read_update_manifest(j.dump());
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed read is recorded
    // here and an empty manifest lets the test run on.
    EXPECT_TRUE(m) << m.error();
    return m ? *m : UpdateManifest{};
  }
  // Runs the decision on a manifest without a transfer, against kAppVersion and this platform's
  // key. with_key set to false passes no key, as when the key text cannot be read.
  Result<UpdateCheckResult> evaluate(const json& j, bool with_key = true) {
    return evaluate_update_manifest(settings, manifest(j), kAppVersion, kUpdatePlatformKey,
                                    with_key ? key : std::nullopt, false, 42);
  }
  std::string message(const AppError& e) { return e.message; }
};

TEST_F(Updater, HasUpdateAndForceUpdateMatrix) {
  // The rows rest on a running version of 2.0.0-beta.2: 2.0.0 is newer because a release follows
  // its pre-releases, so raising kAppVersion means revisiting them. Forcing needs an update and a
  // minimum above the running version but not above the offered one. With 2.1.0 offered, a minimum
  // of 2.1.0 forces; 2.2.0 does not, since the update would still leave it unmet. A minimum that
  // is no version forces nothing but is still reported.
  struct Case {
    const char* version;
    const char* minimum;  // nullptr: no control fields at all
    bool has_update;
    bool force;
    const char* reported_minimum;  // nullptr: null
  } cases[] = {
      {"2.0.0-beta.2", nullptr, false, false, nullptr},
      {"2.0.0", nullptr, true, false, nullptr},
      {"2.0.0-beta.1", nullptr, false, false, nullptr},
      {"2.1.0", "v2.1.0", true, true, "2.1.0"},
      {"2.1.0", "2.2.0", true, false, "2.2.0"},
      {"2.1.0", "2.0.0-beta.2", true, false, "2.0.0-beta.2"},
      {"2.1.0", "not a version", true, false, "not a version"},
      {"2.0.0-beta.2", "2.0.0", false, false, "2.0.0"},  // above the manifest: no force
      {"2.1.0", "  ", true, false, nullptr},
  };
  for (const auto& c : cases) {
    json j = {{"version", c.version}};
    if (c.minimum) {
      j["minSupportedVersion"] = c.minimum;
      std::string stripped = c.minimum;
      // Brings the minimum to the form that is signed. For a string of blanks find_first_not_of
      // returns npos, so erase clears it and an empty line is signed.
      stripped.erase(0, stripped.find_first_not_of(" v"));
      j["controlSignature"] = control_signature(c.version, stripped, "", "");
    }
    auto r = evaluate(j);
    ASSERT_TRUE(r) << c.version << " " << r.error().message;
    EXPECT_EQ(r->has_update, c.has_update) << c.version << " / " << (c.minimum ? c.minimum : "-");
    EXPECT_EQ(r->force_update, c.force) << c.version << " / " << (c.minimum ? c.minimum : "-");
    EXPECT_EQ(r->min_supported_version,
              c.reported_minimum ? std::optional<std::string>(c.reported_minimum) : std::nullopt);
    EXPECT_EQ(r->control_verified, c.minimum != nullptr);
    if (r->force_update) EXPECT_TRUE(r->has_update);
  }
  // A version that cannot be read is an input error, not an answer of no update.
  for (const char* bad : {"abc", "1.2.3.4"}) {
    auto r = evaluate({{"version", bad}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Input);
  }
}

TEST_F(Updater, ControlFieldsCountOnlyWhenSigned) {
  // Longer than the 280 characters that are reported. The manifest puts blanks around it, so the
  // expected result also shows that trimming comes before the cut.
  std::string banner(300, 'b');
  json j = {{"version", "2.1.0"},
            {"minSupportedVersion", "2.1.0"},
            {"maintenanceBanner", "  " + banner + " "},
            {"featureFlags", {{"z", true}, {"ai_enabled", false}}}};
  // Signed over the trimmed banner in full and the flags in name order, not over the shortened
  // banner that is reported.
  j["controlSignature"] = control_signature("2.1.0", "2.1.0", banner, "ai_enabled=false,z=true");
  auto r = evaluate(j);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->control_verified);
  EXPECT_EQ(r->maintenance_banner, banner.substr(0, 280));
  EXPECT_EQ(r->feature_flags.size(), 2u);
  auto out = update_check_result_json(*r);
  EXPECT_EQ(out["featureFlags"].dump(), R"({"ai_enabled":false,"z":true})");
  EXPECT_FALSE(out.contains("control_verified"));

  // Unsigned, wrongly signed, or no key: as if the fields were absent.
  json unsigned_j = j;
  unsigned_j.erase("controlSignature");
  json tampered = j;
  tampered["featureFlags"]["z"] = false;
  for (auto [variant, with_key] : {std::pair{unsigned_j, true}, {tampered, true}, {j, false}}) {
    auto plain = evaluate(variant, with_key);
    // The check itself still succeeds: control fields that cannot be verified are dropped without
    // an error.
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->control_verified);
    EXPECT_FALSE(plain->force_update);
    EXPECT_FALSE(plain->min_supported_version);
    EXPECT_FALSE(plain->maintenance_banner);
    EXPECT_TRUE(plain->feature_flags.empty());
    EXPECT_EQ(update_check_result_json(*plain)["featureFlags"].dump(), "{}");
  }

  json blank = {{"version", "2.1.0"}, {"maintenanceBanner", "   "}};
  // A banner of blanks is signed as an empty line, so the signature verifies and the banner is
  // then reported as absent.
  blank["controlSignature"] = control_signature("2.1.0", "", "", "");
  auto b = evaluate(blank);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->control_verified);
  EXPECT_FALSE(b->maintenance_banner);
}

TEST_F(Updater, InstallKindAndInstallerChecks) {
  std::string outside = "https://other.example/x.msi";
  // This host passes the download rule and other.example does not. The fixture's settings count
  // .msi as runnable, which is why these cases expect "auto"; tests that load
  // runnable_installer_kinds() get "manual" for the same extension.
  std::string official = "https://download.ormivale.net/x.msi";
  // The same version: no installer check, the address reported as it stands.
  auto same =
      evaluate({{"version", "2.0.0-beta.2"}, {"platforms", {{kPlatform, artifact("2.0.0-beta.2", outside, "i")}}}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->install_kind, "auto");
  EXPECT_EQ(same->download_url, outside);

  // A newer version does get the installer check, and a refusal there fails the whole evaluation
  // instead of turning into a manual offer.
  auto newer_outside = evaluate({{"version", "2.1.0"}, {"platforms", {{kPlatform, artifact("2.1.0", outside, "i")}}}});
  ASSERT_FALSE(newer_outside);
  EXPECT_EQ(newer_outside.error().message, kDownloadHost);

  json short_digest = artifact("2.1.0", official, "i");
  short_digest["sha256"] = short_digest["sha256"].get<std::string>().substr(1);
  auto bad_digest = evaluate({{"version", "2.1.0"}, {"platforms", {{kPlatform, short_digest}}}});
  ASSERT_FALSE(bad_digest);
  EXPECT_EQ(bad_digest.error().message, "Thông tin gói cập nhật bị sai định dạng, nên chưa thể cập nhật");

  // A control signature that fails does not hold back a genuine installer.
  json j = {{"version", "2.1.0"},
            {"controlSignature", signer.sign("nonsense")},
            {"platforms", {{kPlatform, artifact("2.1.0", official, "inst")}}}};
  auto offered = evaluate(j);
  ASSERT_TRUE(offered) << offered.error().message;
  EXPECT_EQ(offered->install_kind, "auto");
  EXPECT_EQ(offered->download_url, official);
  EXPECT_EQ(offered->size_bytes, 4u);
  EXPECT_FALSE(offered->control_verified);

  // Without a key the installer cannot be verified, so its address is withheld and the kind
  // becomes "manual". The size, the four bytes of "inst", is still reported.
  auto no_key = evaluate(j, false);
  ASSERT_TRUE(no_key);
  EXPECT_EQ(no_key->install_kind, "manual");
  EXPECT_FALSE(no_key->download_url);
  EXPECT_EQ(no_key->size_bytes, 4u);

  auto none = evaluate({{"version", "2.1.0"}, {"platforms", {{"macos", artifact("2.1.0", official, "i")}}}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->install_kind, "manual");
  EXPECT_FALSE(none->download_url);
  EXPECT_FALSE(none->size_bytes);

  auto ios = evaluate_update_manifest(
      settings, manifest({{"version", "2.1.0"}, {"platforms", {{"ios-arm64", artifact("2.1.0", outside, "i")}}}}),
      kAppVersion, "ios-arm64", key, false, 1);
  // The entry has an outside address and a signature made for kUpdatePlatformKey, so an installer
  // check would refuse it; a store platform is answered without one.
  ASSERT_TRUE(ios);
  EXPECT_EQ(ios->install_kind, "store");
}

TEST_F(Updater, ReleasePageChoice) {
  // releasePageUrl is tried first, and storeUrl serves when it is absent. A releasePageUrl on a
  // foreign host falls back to the default page, not to the store. The chosen text is reported
  // with its blanks. Installing prefers the store address instead, as
  // WithoutAnInstallerTheReleasePageOpens shows.
  struct Case {
    json fields;
    const char* page;
  } cases[] = {
      {json::object(), "https://vellora.ormivale.net/releases/"},
      {{{"releasePageUrl", "https://other.example/r"}, {"storeUrl", "https://vellora.ormivale.net/s"}},
       "https://vellora.ormivale.net/releases/"},
      {{{"storeUrl", " https://vellora.ormivale.net/s "}}, " https://vellora.ormivale.net/s "},
      {{{"releasePageUrl", "https://staging.vellora.ormivale.net/r"}, {"storeUrl", "https://vellora.ormivale.net/s"}},
       "https://staging.vellora.ormivale.net/r"},
  };
  for (const auto& c : cases) {
    json j = c.fields;
    j["version"] = "2.0.0";
    auto r = evaluate(j);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->release_page_url, c.page) << j.dump();
  }
}

TEST_F(Updater, ManifestTransfer) {
  auto svc = service();
  std::string body = R"({"version":"2.0.0"})";
  // 262,144 bytes is the largest manifest taken. Trailing spaces are legal in JSON, so the padding
  // reaches the limit without changing the content.
  std::string exact = body + std::string(262'144 - body.size(), ' ');
  server.set_manifest(exact);
  auto ok = svc.check_run(key, true, 7);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->latest_version, "2.0.0");
  EXPECT_EQ(ok->checked_at_ms, 7);

  server.set_manifest(exact + " ");
  auto big = svc.check_run(key, true, 7);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, ErrorCode::TooLarge);
  EXPECT_FALSE(big.error().retryable);
  EXPECT_EQ(big.error().message, "Gói cập nhật vượt quá giới hạn dung lượng cho phép");

  server.set_manifest("", 404);
  auto missing = svc.check_run(key, true, 7);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::Provider);
  EXPECT_TRUE(missing.error().retryable);
  EXPECT_EQ(missing.error().message, "Máy chủ cập nhật trả HTTP 404");
  EXPECT_EQ(serialize_app_error(missing.error())["detail"]["status"], 404);

  // This body is over the size limit too, yet the status is what gets reported: an HTTP failure
  // takes precedence over the length.
  server.set_manifest(std::string(300'000, 'x'), 500);
  auto oversized_error = svc.check_run(key, true, 7);
  ASSERT_FALSE(oversized_error);
  EXPECT_EQ(oversized_error.error().message, "Máy chủ cập nhật trả HTTP 500");

  // 204 is not treated as an HTTP failure, so the empty body is judged as JSON and refused as
  // malformed.
  server.set_manifest("", 204);
  auto empty = svc.check_run(key, true, 7);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, ErrorCode::Corrupt);
  EXPECT_EQ(empty.error().message, "Manifest cập nhật không đúng định dạng JSON");
  EXPECT_TRUE(empty.error().detail.empty());

  server.set_manifest(R"({"version":"1","version":"2"})");
  EXPECT_EQ(svc.check_run(key, true, 7).error().message, "Manifest cập nhật không đúng định dạng JSON");
}

TEST_F(Updater, RedirectsStallsAndSilence) {
  server.set_manifest(R"({"version":"2.0.0"})");
  // Running out of time has two messages: a connection lost during the download for /stall-body,
  // and no connection for /silent, where no answer comes. A redirect is reported by its own
  // status.
  struct Case {
    const char* path;
    ErrorCode code;
    const char* message;
  } cases[] = {
      {"/moved", ErrorCode::Provider, "Máy chủ cập nhật trả HTTP 301"},
      {"/found", ErrorCode::Provider, "Máy chủ cập nhật trả HTTP 302"},
      {"/stall-body", ErrorCode::Network, "Đứt kết nối khi tải dữ liệu cập nhật"},
      {"/silent", ErrorCode::Network, "Không kết nối được máy chủ cập nhật"},
  };
  for (const auto& c : cases) {
    // Settings are rebuilt for each path, so the 400 ms limit set for one row does not carry over
    // into another.
    settings = server.settings(signer, c.path);
    // Only the servers that never end their answer meet the limit.
    if (c.code == ErrorCode::Network) settings.manifest.timeout = std::chrono::milliseconds(400);
    auto r = service().check_run(key, true, 1);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path;
    EXPECT_TRUE(r.error().retryable);
    EXPECT_EQ(r.error().message, c.message) << c.path;
  }
  EXPECT_EQ(server.manifest_hits, 0);  // no redirect was followed
}

TEST_F(Updater, ManifestAddressPolicy) {
  server.set_manifest(R"({"version":"2.0.0"})");
  // The shipped program passes false: a plain-HTTP address is refused before any transfer.
  auto refused = service().check_run(key, false, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Chỉ cho phép tải cập nhật qua HTTPS");
  EXPECT_EQ(server.manifest_hits, 0);

  // HTTPS passes the address rule, so this attempt gets as far as connecting and fails there. It
  // relies on nothing listening on port 1.
  settings.manifest_url = "https://127.0.0.1:1/releases/latest.json";
  auto closed = service().check_run(key, false, 1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code, ErrorCode::Network);
  EXPECT_EQ(closed.error().message, "Không kết nối được máy chủ cập nhật");
}

class Installs : public Updater {
 protected:
  // Installer addresses on the loopback server are admitted by the flag.
  void publish(const std::string& version, const std::string& file, const std::string& bytes,
               const std::string& signed_bytes) {
    // bytes is what the server hands out and signed_bytes is what the entry describes, so giving
    // different values makes a download that fails its digest. The manifest keeps the version as
    // written, while the signature covers it without the prefix: v2.1.0 is signed as 2.1.0.
    json j = {{"version", version}};
    json a = artifact(std::string(strip_version_prefix(version)), server.url("/files/" + file), signed_bytes);
    j["platforms"] = {{kPlatform, a}};
    server.set_manifest(j.dump());
    server.set_installer(bytes);
  }
  // The folder appears when an installer is saved, so tests take its absence as proof that none
  // was.
  fs::path updates() { return dir.path() / "updates"; }
};

TEST_F(Installs, NoNewerVersionDownloadsNothing) {
  // The offered version equals the running one, so there is nothing to install. The minimum of
  // 9.0.0 has no control signature and changes nothing.
  json j = {{"version", "2.0.0-beta.2"}, {"minSupportedVersion", "9.0.0"}};
  j["platforms"] = {{kPlatform, artifact("2.0.0-beta.2", server.url("/files/x.msi"), "i")}};
  server.set_manifest(j.dump());
  auto r = service().install_run(true);
  ASSERT_TRUE(r) << r.error().message;
  // Comparing the dumped text pins the key order and the explicit nulls as well as the values.
  EXPECT_EQ(update_install_result_json(*r).dump(),
            R"({"version":"2.0.0-beta.2","savedFileName":null,"launched":false,"openedUrl":null,)"
            R"("message":"Bạn đang dùng phiên bản Vellora mới nhất."})");
  EXPECT_EQ(server.installer_hits, 0);
  EXPECT_TRUE(launcher->launched().empty());
  EXPECT_TRUE(launcher->opened().empty());
}

TEST_F(Installs, VerifiedInstallerIsSavedAndStartedWithItsArgv) {
  publish("v2.1.0", "Vellora.msi", "msi bytes", "msi bytes");
  auto svc = service();
  auto r = svc.install_run(true);
  ASSERT_TRUE(r) << r.error().message;
  // The name is made from the normalised version and the extension found in the address; the
  // server's own file name, Vellora.msi, is not used.
  fs::path saved = updates() / "Vellora-2.1.0-update.msi";
  EXPECT_EQ(test::read_text(saved), "msi bytes");
  EXPECT_EQ(update_install_result_json(*r).dump(),
            R"({"version":"2.1.0","savedFileName":"Vellora-2.1.0-update.msi","launched":true,"openedUrl":null,)"
            R"("message":"Đã xác minh chữ ký số và mở bộ cài đặt — hãy đóng Vellora nếu bộ cài yêu cầu."})");
  ASSERT_EQ(launcher->launched().size(), 1u);
  EXPECT_EQ(launcher->launched()[0], (std::vector<std::string>{"msiexec.exe", "/i", saved.string()}));

  // The query is cut off and the extension lower-cased, so setup.EXE?x=1 is saved as .exe. It is
  // then started directly, without the msiexec.exe and /i that an .msi needs.
  publish("2.2.0", "setup.EXE?x=1", "exe bytes", "exe bytes");
  ASSERT_TRUE(svc.install_run(true));
  fs::path exe = updates() / "Vellora-2.2.0-update.exe";
  EXPECT_EQ(test::read_text(exe), "exe bytes");
  EXPECT_EQ(launcher->launched().back(), (std::vector<std::string>{exe.string()}));
}

TEST_F(Installs, AnInstallerThatCannotStartStaysSaved) {
  publish("2.1.0", "pack.zip", "zip bytes", "zip bytes");
  // The start fails after download, verification and saving, so the error is retryable and the
  // file stays in place.
  launcher->starts = false;
  auto r = service().install_run(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Io);
  EXPECT_TRUE(r.error().retryable);
  EXPECT_EQ(r.error().message, "Không khởi chạy được bộ cài Vellora");
  EXPECT_TRUE(fs::exists(updates() / "Vellora-2.1.0-update.zip"));

  publish("2.1.0", "x.msi", "m", "m");
  EXPECT_EQ(service().install_run(true).error().message, "Không khởi chạy được bộ cài MSI");
}

TEST_F(Installs, TamperedInstallerIsNeverSavedOrStarted) {
  // The entry is properly signed for "genuine" while the server sends "tampered", so the failure
  // comes after the download, at the digest.
  publish("2.1.0", "x.msi", "tampered", "genuine");
  auto r = service().install_run(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Corrupt);
  EXPECT_EQ(r.error().message,
            "Gói cập nhật tải về khác với bản Vellora đã ký (có thể tệp bị hỏng khi tải), nên Vellora không cài gói "
            "này. Hãy thử lại.");
  EXPECT_FALSE(fs::exists(updates()));
  EXPECT_TRUE(launcher->launched().empty());

  // A description that does not verify stops before any byte is fetched.
  json j = {{"version", "2.1.0"}};
  json a = artifact("2.1.0", server.url("/files/x.msi"), "genuine");
  a["signature"] = signer.sign("something else");
  j["platforms"] = {{kPlatform, a}};
  server.set_manifest(j.dump());
  // The first half of the test has already fetched an installer, so the count is compared with its
  // value here and not with zero.
  int hits = server.installer_hits;
  auto unsigned_r = service().install_run(true);
  ASSERT_FALSE(unsigned_r);
  EXPECT_EQ(unsigned_r.error().message,
            "Thông tin gói cập nhật không mang chữ ký hợp lệ của Vellora, nên chưa thể cập nhật");
  EXPECT_EQ(server.installer_hits, hits);
  EXPECT_FALSE(fs::exists(updates()));
  EXPECT_TRUE(launcher->launched().empty());

  // The same check holds against the official-host rule.
  json outside = {{"version", "2.1.0"},
                  {"platforms", {{kPlatform, artifact("2.1.0", "https://other.example/x.msi", "g")}}}};
  // The entry is correctly signed, so its address alone gets it refused. Passing true admits the
  // loopback server but not other.example.
  server.set_manifest(outside.dump());
  EXPECT_EQ(service().install_run(true).error().message, kDownloadHost);
}

TEST_F(Installs, OversizedInstallerIsRefused) {
  std::string bytes(2'000, 'i');
  publish("2.1.0", "x.msi", bytes, bytes);
  // The limit is inclusive: 2,000 bytes are refused at 1,999 and accepted at 2,000. The later
  // change takes effect because service() builds a new service for each call.
  settings.installer.max_bytes = 1'999;
  auto r = service().install_run(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::TooLarge);
  EXPECT_FALSE(fs::exists(updates()));
  settings.installer.max_bytes = 2'000;
  EXPECT_TRUE(service().install_run(true));
}

TEST_F(Installs, WithoutAnInstallerTheReleasePageOpens) {
  // On this road storeUrl goes before releasePageUrl, and a store address on a foreign host leads
  // to the default page even when an acceptable releasePageUrl is listed. opened_url repeats the
  // manifest's text with its blanks, while the browser gets the address trimmed.
  struct Case {
    json fields;
    bool usable_key;
    const char* opened_url;
    const char* handed_to_browser;
  } cases[] = {
      {{{"storeUrl", " https://vellora.ormivale.net/store "}, {"releasePageUrl", "https://vellora.ormivale.net/r"}},
       true,
       " https://vellora.ormivale.net/store ",
       "https://vellora.ormivale.net/store"},
      {{{"storeUrl", "https://other.example/s"}, {"releasePageUrl", "https://vellora.ormivale.net/r"}},
       true,
       "https://vellora.ormivale.net/releases/",
       "https://vellora.ormivale.net/releases/"},
      {{{"releasePageUrl", "https://download.ormivale.net/r"}},
       true,
       "https://download.ormivale.net/r",
       "https://download.ormivale.net/r"},
      // A key text that cannot be read takes the page road whatever is listed.
      {{{"platforms",
         {{kPlatform, {{"url", "https://download.ormivale.net/x.msi"}, {"sha256", "00"}, {"signature", "s"}}}}}},
       false,
       "https://vellora.ormivale.net/releases/",
       "https://vellora.ormivale.net/releases/"},
  };
  for (const auto& c : cases) {
    json j = c.fields;
    j["version"] = "2.1.0";
    server.set_manifest(j.dump());
    // Set on each pass because settings outlive it. The last row leaves the unreadable key in
    // place for the browser check after the loop.
    settings.signing.public_key_hex = c.usable_key ? signer.public_hex() : "not a key";
    auto r = service().install_run(true);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->opened_url, c.opened_url);
    EXPECT_FALSE(r->launched);
    EXPECT_FALSE(r->saved_file_name);
    EXPECT_EQ(r->message, "Đã mở trang phát hành chính thức để tải phiên bản mới.");
    EXPECT_EQ(launcher->opened().back(), c.handed_to_browser);
  }
  EXPECT_EQ(server.installer_hits, 0);
  EXPECT_TRUE(launcher->launched().empty());

  // A browser that cannot be started is said so.
  launcher->starts = false;
  // The manifest and key are still those of the last row, so the page road is taken again and now
  // fails at the launcher.
  auto r = service().install_run(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Io);
  EXPECT_EQ(r.error().message, "Không mở được trình duyệt");
}

TEST_F(Installs, AnInstallerThatCannotRunHereIsOfferedThroughItsReleasePage) {
  // This machine's own list: an MSI for this platform is no package it takes.
  settings.runnable_installers = runnable_installer_kinds();
  json j = {{"version", "2.1.0"}, {"releasePageUrl", "https://vellora.ormivale.net/r"}};
  // The signature is good and the flag admits the address, so the .msi extension is what rules out
  // an automatic install.
  j["platforms"] = {{kPlatform, artifact("2.1.0", server.url("/files/Vellora.msi"), "msi bytes")}};
  server.set_manifest(j.dump());
  server.set_installer("msi bytes");

  // The check offers the page and names no download.
  auto check = service().check_run(key, true, 7);
  ASSERT_TRUE(check) << check.error().message;
  EXPECT_EQ(check->install_kind, "manual");
  EXPECT_TRUE(check->has_update);
  EXPECT_FALSE(check->download_url);
  EXPECT_EQ(check->release_page_url, "https://vellora.ormivale.net/r");

  // An install answers at once: nothing fetched, saved, started or opened.
  auto r = service().install_run(true);
  ASSERT_TRUE(r) << r.error().message;
  // openedUrl stays null here, whereas install_run opens the page itself when the manifest has no
  // entry for this platform. The message asks the user to open it instead.
  EXPECT_EQ(update_install_result_json(*r).dump(),
            R"({"version":"2.1.0","savedFileName":null,"launched":false,"openedUrl":null,)"
            R"("message":"Bản cập nhật này chưa tự cài được trên Linux. Hãy mở trang phát hành chính thức để tải )"
            R"(phiên bản mới."})");
  EXPECT_EQ(server.installer_hits, 0);
  EXPECT_FALSE(fs::exists(updates()));
  EXPECT_TRUE(launcher->launched().empty());
  EXPECT_TRUE(launcher->opened().empty());

  // The page it offers opens through the launcher.
  ASSERT_TRUE(service().open_page(check->release_page_url));
  ASSERT_EQ(launcher->opened().size(), 1u);
  EXPECT_EQ(launcher->opened()[0], "https://vellora.ormivale.net/r");
  EXPECT_EQ(server.installer_hits, 0);
}

TEST_F(Updater, TheCheckReportsThisPlatformsOwnPackage) {
  settings.runnable_installers = runnable_installer_kinds();
  std::string deb = "https://download.ormivale.net/vellora_2.1.0_amd64.deb";
  json windows =
      artifact("2.1.0", "https://download.ormivale.net/Vellora.msi", std::string(5000, 'w'), "windows-x86_64");
  // A missing entry reports no size, not even that of the Windows installer. An entry whose file
  // is no runnable package keeps its size, 70 bytes, but its address is withheld.
  struct Case {
    const char* name;
    json platforms;
    const char* kind;
    std::optional<std::string> download;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"only another platform's installer", {{"windows-x86_64", windows}}, "manual", std::nullopt, std::nullopt},
      {"this platform's package beside it",
       {{"windows-x86_64", windows}, {kPlatform, artifact("2.1.0", deb, std::string(300, 'd'))}},
       "auto",
       deb,
       300u},
      {"this platform's entry that is no package",
       {{"windows-x86_64", windows},
        {kPlatform, artifact("2.1.0", "https://download.ormivale.net/vellora.tar.gz", std::string(70, 't'))}},
       "manual",
       std::nullopt,
       70u},
  };
  for (const auto& c : cases) {
    auto r = evaluate({{"version", "2.1.0"}, {"platforms", c.platforms}});
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->platform, "linux-x86_64") << c.name;
    EXPECT_EQ(r->install_kind, c.kind) << c.name;
    EXPECT_EQ(r->download_url, c.download) << c.name;
    EXPECT_EQ(r->size_bytes, c.size) << c.name;
  }
}

// Runs installs with real .deb files and a real process start. Members are initialised in
// declaration order and installer is made by a function that reads told, so told must stay above
// installer, and data above saved. SetUp runs after all of them, so it can use installer.
class Packages : public Installs {
 protected:
  void SetUp() override {
    settings.runnable_installers = runnable_installer_kinds();
    settings.package_installer = installer.string();
    // Ample: the fake installers end at once, and the launcher hears them.
    settings.handover_wait = std::chrono::minutes(1);
  }
  // The desktop's package installer, played by a script that writes down
  // its argument count and arguments and ends with the given status.
  fs::path told = dir.path() / "told";
  // The status is part of the file name, so scripts with different endings can exist side by side.
  // The first line they write is the argument count, which would rise above 1 if a path were
  // split.
  fs::path installer_ending(int status) {
    return test::write_script(
        dir.path() / ("installer-" + std::to_string(status)),
        "{ echo \"$#\"; printf '%s\\n' \"$@\"; } > '" + told.string() + "'\nexit " + std::to_string(status) + "\n");
  }
  fs::path installer = installer_ending(0);
  // A data folder whose name a shell would split.
  fs::path data = dir.path() / "data folder; echo x";
  std::string package(const std::string& name = "vellora", const std::string& version = "2.1.0") {
    return test::build_debian_package(dir.path(), name, version);
  }
  void publish_package(const std::string& bytes, const std::string& signed_bytes, bool good_signature = true) {
    json j = {{"version", "2.1.0"}, {"releasePageUrl", "https://vellora.ormivale.net/r"}};
    j["platforms"] = {{kPlatform, artifact("2.1.0", server.url("/files/vellora.deb"), signed_bytes)},
                      {"windows-x86_64", artifact("2.1.0", server.url("/files/Vellora.msi"), "msi", "windows-x86_64")}};
    // Still a well-formed signature by the right key, but over other text, so it fails at
    // verification and not at its format.
    if (!good_signature) j["platforms"][kPlatform]["signature"] = signer.sign("something else");
    server.set_manifest(j.dump());
    server.set_installer(bytes);
  }
  // Starts the script for real through PosixProcessLauncher, while pages go to the recorder.
  // launcher->launched() therefore learns nothing from these installs; the file told shows whether
  // the script ran.
  Result<UpdateInstallResult> install() {
    return UpdateService(settings, data, std::make_shared<PosixProcessLauncher>(), launcher).install_run(true);
  }
  fs::path saved = data / "updates" / "Vellora-2.1.0-update.deb";
};

TEST_F(Packages, AVerifiedPackageIsHandedToThePackageInstaller) {
  std::string deb = package();
  publish_package(deb, deb);
  auto r = install();
  // Success alone does not mean the package was taken, since one that no program opens also
  // returns a result; launched tells the two apart.
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->launched) << r->message;
  EXPECT_TRUE(test::read_text(saved) == deb);
  EXPECT_EQ(r->saved_file_name, "Vellora-2.1.0-update.deb");
  EXPECT_FALSE(r->opened_url);
  EXPECT_EQ(r->message, "Đã xác minh chữ ký số và mở bộ cài đặt — hãy đóng Vellora nếu bộ cài yêu cầu.");
  // One argument: the saved file's full path, whole.
  EXPECT_EQ(test::read_text(told), "1\n" + saved.string() + "\n");
  EXPECT_EQ(server.installer_hits, 1);
  EXPECT_TRUE(launcher->opened().empty());
}

TEST_F(Packages, NothingIsHandedOverFromAPackageThatFailsVerification) {
  std::string deb = package();
  // Each row breaks one link: the first serves other bytes under a valid signature, the second
  // serves the genuine package under a signature for other text.
  struct Case {
    const char* name;
    std::string served;
    bool good_signature;
    const char* error;
  } cases[] = {
      {"wrong hash", "tampered", true,
       "Gói cập nhật tải về khác với bản Vellora đã ký (có thể tệp bị hỏng khi tải), nên Vellora không cài gói này. "
       "Hãy thử lại."},
      {"bad signature", deb, false,
       "Thông tin gói cập nhật không mang chữ ký hợp lệ của Vellora, nên chưa thể cập nhật"},
  };
  for (const auto& c : cases) {
    publish_package(c.served, deb, c.good_signature);
    // Uses the recorder for both roles in place of install(), so that a start would show up in
    // launched().
    auto r = UpdateService(settings, data, launcher, launcher).install_run(true);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, ErrorCode::Corrupt) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
    EXPECT_FALSE(fs::exists(data / "updates")) << c.name;
  }
  EXPECT_TRUE(launcher->launched().empty());
  EXPECT_TRUE(launcher->opened().empty());
}

TEST_F(Packages, ASignedPackageOfAnotherNameOrVersionIsRefused) {
  // A genuine package saved before stays as it was.
  std::string genuine = package();
  publish_package(genuine, genuine);
  ASSERT_TRUE(install());
  // Clears the record of the genuine install, so told can exist below only if a refused package
  // was handed over.
  fs::remove(told);
  struct Case {
    std::string bytes;
    const char* error;
  } cases[] = {
      {package("vellora-tools", "2.1.0"),
       "Gói tải về là gói “vellora-tools”, không phải gói “vellora”, nên Vellora không cài gói này."},
      {package("vellora", "2.0.9"),
       "Gói tải về mang phiên bản 2.0.9, không khớp phiên bản 2.1.0 đã công bố, nên Vellora không cài gói này."},
      {"signed bytes that are no package",
       "Tệp tải về không phải gói cài đặt .deb đọc được, nên Vellora không cài gói này."},
  };
  for (const auto& c : cases) {
    // Signed as the release: only the package's own fields tell it apart.
    publish_package(c.bytes, c.bytes);
    auto r = install();
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().code, ErrorCode::Corrupt);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_FALSE(fs::exists(told)) << "handed on: " << c.error;
    // A refused package would have been saved under this same name, so the old content shows that
    // it was turned away before replacing the file.
    EXPECT_TRUE(test::read_text(saved) == genuine);
    // Lists the whole folder, since a refused download left under another name would escape the
    // check on saved.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(data / "updates")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"Vellora-2.1.0-update.deb"});
  }
}

TEST_F(Packages, WhenNothingTakesThePackageTheAnswerSaysSoAndOffersThePage) {
  std::string deb = package();
  publish_package(deb, deb);
  // A desktop where no program takes .deb files: xdg-open ends with 3.
  for (std::string program :
       {installer_ending(3).string(), (dir.path() / "no such installer").string(), std::string()}) {
    settings.package_installer = program;
    auto r = install();
    // A handler that ends with status 3 and a path with no program behind it are answered alike: a
    // result with launched false and the verified file kept, unlike the Io error for an .msi or
    // .zip that fails to start.
    ASSERT_TRUE(r) << program << ": " << r.error().message;
    EXPECT_FALSE(r->launched) << program;
    EXPECT_EQ(r->saved_file_name, "Vellora-2.1.0-update.deb");
    // The page is offered, not opened behind the teacher's back.
    EXPECT_FALSE(r->opened_url);
    EXPECT_EQ(r->message,
              "Đã tải và xác minh gói cập nhật, nhưng máy này chưa có chương trình nào mở được gói cài đặt .deb. Bạn "
              "có thể tải bản mới từ trang phát hành chính thức.");
    EXPECT_TRUE(test::read_text(saved) == deb);
  }
  EXPECT_TRUE(launcher->opened().empty());
}

TEST_F(Installs, AStalledInstallerTransferEndsAtTheStallLimit) {
  settings.installer.stall_timeout = std::chrono::milliseconds(200);
  struct Case {
    const char* path;
  } cases[] = {
      {"/stall/x.msi"},   // a head and part of the body, then nothing
      {"/silent/x.msi"},  // the request taken, then nothing at all
  };
  for (const auto& c : cases) {
    json j = {{"version", "2.1.0"}};
    j["platforms"] = {{kPlatform, artifact("2.1.0", server.url(c.path), "msi bytes")}};
    server.set_manifest(j.dump());
    auto r = service().install_run(true);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().code, ErrorCode::Network) << c.path;
    EXPECT_TRUE(r.error().retryable);
    // Both paths give the same message, whereas the manifest transfer has separate messages for a
    // stalled body and for silence.
    EXPECT_EQ(r.error().message, "Việc tải bản cập nhật đã dừng vì máy chủ ngừng gửi dữ liệu. Hãy thử lại sau.")
        << c.path;
  }
  EXPECT_FALSE(fs::exists(updates()));
  EXPECT_TRUE(launcher->launched().empty());
}

TEST_F(Updater, OpenPagePolicy) {
  auto svc = service();
  // Blanks around an address are trimmed before the rules apply, while a blank inside it is
  // refused. The second row is on an official host, so plain HTTP alone gets it refused.
  struct Case {
    const char* url;
    const char* outcome;
  } cases[] = {
      {"https://other.example/r", "Chỉ cho phép mở trang thuộc máy chủ phát hành chính thức của Vellora"},
      {"http://vellora.ormivale.net/r", "Chỉ cho phép tải cập nhật qua HTTPS"},
      {"https://vellora.ormivale.net/a b", "Địa chỉ cập nhật chứa ký tự không an toàn"},
      {"  https://vellora.ormivale.net/r\n", "ok"},
  };
  for (const auto& c : cases) {
    auto s = svc.open_page(c.url);
    EXPECT_EQ(s ? "ok" : s.error().message, c.outcome) << c.url;
  }
  // One entry for four calls: the refused addresses did not reach the launcher, and the accepted
  // one arrived trimmed.
  EXPECT_EQ(launcher->opened(), (std::vector<std::string>{"https://vellora.ormivale.net/r"}));
  launcher->starts = false;
  EXPECT_EQ(svc.open_page("https://vellora.ormivale.net/r").error().message, "Không mở được trình duyệt");
}

}  // namespace
