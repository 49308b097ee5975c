// The update commands through the dispatcher, and the storing of the remote
// flags after a check, against a release server on 127.0.0.1.
#include "commands/update_cmd.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "lib/core.h"
#include "services/document/sha256.h"
#include "services/index_db/settings.h"
#include "support/debian_package.h"
#include "support/fake_clock.h"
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

namespace {

// Exercises the update commands in three settings. UpdateCommands runs a core whose release host
// is a closed port, so checks end in a network error. RemoteFlags builds on it with a local
// release server and a separate update service, and follows signed flags from the manifest into
// the library's key-value table. InstallCommand makes a new core for each case, since the server,
// key and installer are settings handed over at creation, and follows a signed package from
// download to the installer's exit status.
struct UpdateCommands : ::testing::Test {
  TempDir dir;
  std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
  std::unique_ptr<Core> core;

  void SetUp() override {
    Config config;
    // A closed port where the release server would be: offline, quickly.
    config.update_release_host = "127.0.0.1:1";
    auto created = Core::create(dir / "data", std::make_unique<MemorySecretStore>(), clock, config);
    ASSERT_TRUE(created);
    core = std::move(*created);
  }
  IpcReply call(const std::string& name, const std::string& body) {
    return core->invoke_and_wait(IpcRequest{name, body, {}});
  }
  std::vector<json> log_lines() {
    std::ifstream in(dir / "data/logs/app.log");
    std::vector<json> lines;
    // The log holds one JSON object a line. A missing log gives an empty list, and a line that is
    // not JSON throws and fails the test.
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }
  std::optional<std::string> kv(const std::string& key) {
    auto guard = core->state().lock_library();
    auto v = kv_get(**guard, key);
    return v ? *v : std::nullopt;
  }
};

TEST_F(UpdateCommands, OfflineCheckAnswersTheNetworkError) {
  // A missing, a null and a string feedUrl are all accepted as arguments and end in the network
  // error; the number 3 further down is refused instead.
  for (const char* body : {"{}", R"({"feedUrl":null})", R"({"feedUrl":"https://elsewhere.example/feed"})"}) {
    auto r = call("update_check", body);
    ASSERT_EQ(r.kind, IpcReply::Kind::Error) << r.body;
    auto e = json::parse(r.body);
    EXPECT_EQ(e["code"], "E_NETWORK");
    EXPECT_EQ(e["message"], "Không kết nối được máy chủ cập nhật");
    EXPECT_EQ(e["retryable"], true);
  }
  auto install = call("update_install", "{}");
  ASSERT_EQ(install.kind, IpcReply::Kind::Error);
  EXPECT_EQ(json::parse(install.body)["code"], "E_NETWORK");

  auto refused = call("update_check", R"({"feedUrl":3})");
  EXPECT_EQ(refused.kind, IpcReply::Kind::Refusal);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 4u);  // the refusal writes none
  EXPECT_EQ(lines[0]["cmd"], "update_check");
  EXPECT_EQ(lines[0]["code"], "E_NETWORK");
  EXPECT_EQ(lines[3]["cmd"], "update_install");
}

TEST_F(UpdateCommands, OpenUrlRefusesOtherPages) {
  // The first address has the wrong host; the second names the configured host, so only its scheme
  // is at fault.
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"url":"https://other.example/r"})", "Chỉ cho phép mở trang thuộc máy chủ phát hành chính thức của Vellora"},
      {R"({"url":"http://127.0.0.1:1/r"})", "Chỉ cho phép tải cập nhật qua HTTPS"},
  };
  for (const auto& c : cases) {
    auto r = call("update_open_url", c.body);
    ASSERT_EQ(r.kind, IpcReply::Kind::Error);
    EXPECT_EQ(json::parse(r.body)["message"], c.message);
  }
  EXPECT_EQ(call("update_open_url", "{}").kind, IpcReply::Kind::Refusal);
  EXPECT_EQ(log_lines().back()["cmd"], "update_open_url");
}

struct RemoteFlags : UpdateCommands {
  ReleaseSigner signer;
  ReleaseServer server;
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::unique_ptr<UpdateService> updates;

  void SetUp() override {
    // The base goes first: it makes the core whose library check() writes to. The service made
    // next is a separate one, which talks to this test's server while the core's own settings
    // still point at the closed port.
    UpdateCommands::SetUp();
    updates = std::make_unique<UpdateService>(server.settings(signer), dir / "data", launcher, launcher);
  }
  void publish(json fields, bool sign) {
    fields["version"] = "2.1.0";
    if (sign) {
      std::string flags;
      json given = fields.value("featureFlags", json::object());
      // A JSON object is walked in key order, not in the order written, so aiEnabled=true comes
      // before ai_enabled=false in the signed text.
      for (const auto& [name, on] : given.items())
        flags += (flags.empty() ? "" : ",") + name + (on.get<bool>() ? "=true" : "=false");
      std::string minimum = fields.value("minSupportedVersion", "");
      std::string banner = fields.value("maintenanceBanner", "");
      // The signed text holds the banner trimmed but not shortened. For three spaces the first
      // erase empties the string; the second search then finds nothing, and npos + 1 wraps to 0,
      // so the last erase has nothing to remove.
      banner.erase(0, banner.find_first_not_of(' '));
      banner.erase(banner.find_last_not_of(' ') + 1);
      // An absent field keeps its place: with no fields set, the text is VELLORA-CTL1 and 2.1.0
      // followed only by the separating line breaks.
      fields["controlSignature"] = signer.sign("VELLORA-CTL1\n2.1.0\n" + minimum + "\n" + banner + "\n" + flags);
    }
    server.set_manifest(fields.dump());
  }
  Result<UpdateCheckResult> check(std::int64_t at) { return update_check_and_store(core->state(), *updates, true, at); }
  std::int64_t updated_at(const std::string& key) {
    auto guard = core->state().lock_library();
    auto st = (*guard)->prepare("SELECT updated_at_ms FROM app_kv WHERE k = ?1");
    st->bind(1, std::string_view(key));
    auto row = st->step();
    // A failed step, a missing row and a null time all give -1, which equals none of the times the
    // tests use.
    return row && *row ? st->integer(0).value_or(-1) : -1;
  }
};

TEST_F(RemoteFlags, StoredOnlyAfterAVerifiedCheck) {
  std::string banner(300, 'b');
  publish({{"featureFlags", {{"aiEnabled", true}, {"other", false}}},
           {"minSupportedVersion", "2.0.0"},
           {"maintenanceBanner", " " + banner + " "}},
          true);
  auto r = check(1000);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(kv("remote.flag.ai_enabled"), "true");
  EXPECT_EQ(kv("remote.min_supported_version"), "2.0.0");
  // The 302 characters sent lose their outer spaces first, leaving 300, and are then cut to 280.
  EXPECT_EQ(kv("remote.maintenance_banner"), banner.substr(0, 280));
  EXPECT_EQ(updated_at("remote.flag.ai_enabled"), 1000);
  EXPECT_FALSE(kv("remote.flag.other"));

  // Unsigned, or a failed check: nothing changes.
  publish({{"featureFlags", {{"aiEnabled", false}}}}, false);
  // The check itself succeeds without a signature; only the storing is skipped.
  ASSERT_TRUE(check(2000));
  server.set_manifest("{}");
  ASSERT_FALSE(check(3000));
  EXPECT_EQ(kv("remote.flag.ai_enabled"), "true");
  // The old time shows that the row was not rewritten, not merely that its value stayed.
  EXPECT_EQ(updated_at("remote.flag.ai_enabled"), 1000);

  // The snake-case name wins; absent fields delete their keys.
  publish({{"featureFlags", {{"ai_enabled", false}, {"aiEnabled", true}}}, {"maintenanceBanner", "   "}}, true);
  ASSERT_TRUE(check(4000));
  // A signed false is stored as a value; a flag left out altogether deletes the key, as the last
  // step shows.
  EXPECT_EQ(kv("remote.flag.ai_enabled"), "false");
  EXPECT_FALSE(kv("remote.min_supported_version"));
  EXPECT_FALSE(kv("remote.maintenance_banner"));

  publish(json::object(), true);
  ASSERT_TRUE(check(5000));
  EXPECT_FALSE(kv("remote.flag.ai_enabled"));
}

TEST_F(RemoteFlags, BrokenLibraryLockStillAnswers) {
  try {
    // The exception destroys the guard while the stack unwinds, which leaves the lock as a failing
    // holder would.
    auto guard = core->state().lock_library();
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  publish({{"featureFlags", {{"ai_enabled", true}}}}, true);
  auto r = check(1000);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->control_verified);
  EXPECT_EQ(r->feature_flags.at("ai_enabled"), true);
}

// `update_install` against a release server on 127.0.0.1 offering a signed
// package of this program, handed to a package installer that says by its
// status whether it took the package (xdg-open ends with 3 when nothing on
// the desktop takes .deb files).
struct InstallCommand : ::testing::Test {
  TempDir dir;
  ReleaseSigner signer;
  ReleaseServer server;

  void publish(const std::string& package) {
    // The signature covers the version, the platform and this digest. The package bytes are bound
    // only through the digest, so it must be taken from the same string the server hands out.
    std::string digest = sha256_hex(package);
    json artifact = {{"url", server.url("/files/vellora_2.1.0_amd64.deb")},
                     {"sha256", digest},
                     {"signature", signer.sign("VELLORA-ART1\n2.1.0\nlinux-x86_64\n" + digest)},
                     {"sizeBytes", package.size()}};
    server.set_manifest(json({{"version", "2.1.0"}, {"platforms", {{"linux-x86_64", artifact}}}}).dump());
    server.set_installer(package);
  }
  json install(const std::string& name, const std::filesystem::path& installer) {
    Config config;
    config.update_release_host = server.url("").substr(std::string("http://").size());
    // The test server's addresses are plain HTTP, which the core in UpdateCommands refuses to
    // open.
    config.update_allow_loopback_http = true;
    config.update_public_key_hex = signer.public_hex();
    config.update_package_installer = installer.string();
    // Ample: the fake installers end at once, and the launcher hears them.
    config.update_handover_wait_ms = 60'000;
    auto core =
        Core::create(dir / name, std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>(), config);
    EXPECT_TRUE(core);
    if (!core) return {};
    auto reply = (*core)->invoke_and_wait(IpcRequest{"update_install", "{}", {}});
    EXPECT_EQ(reply.kind, IpcReply::Kind::Json) << reply.body;
    return json::parse(reply.body);
  }
};

TEST_F(InstallCommand, SaysLaunchedOnlyWhenTheInstallerTookThePackage) {
  publish(test::build_debian_package(dir.path(), "vellora", "2.1.0"));
  struct Case {
    int status;
    bool launched;
    const char* message;
  } cases[] = {
      {0, true, "Đã xác minh chữ ký số và mở bộ cài đặt — hãy đóng Vellora nếu bộ cài yêu cầu."},
      {3, false,
       "Đã tải và xác minh gói cập nhật, nhưng máy này chưa có chương trình nào mở được gói cài đặt .deb. Bạn có thể "
       "tải bản mới từ trang phát hành chính thức."},
  };
  for (const auto& c : cases) {
    // The status names both the script and the data folder, exit-0 and exit-3, so the file looked
    // for below can only come from this round.
    std::string name = "exit-" + std::to_string(c.status);
    auto installer = test::write_script(dir / (name + ".sh"), "exit " + std::to_string(c.status) + "\n");
    json r = install(name, installer);
    EXPECT_EQ(r["launched"], c.launched) << c.status;
    EXPECT_EQ(r["message"], c.message) << c.status;
    EXPECT_EQ(r["savedFileName"], "Vellora-2.1.0-update.deb") << c.status;
    EXPECT_EQ(r["openedUrl"], nullptr) << c.status;
    // The package stays on disk after install has destroyed its core, also when the installer did
    // not take it.
    EXPECT_TRUE(std::filesystem::exists(dir / name / "updates" / "Vellora-2.1.0-update.deb")) << c.status;
  }
}

}  // namespace
