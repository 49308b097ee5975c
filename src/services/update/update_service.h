// The updater: reads the release manifest, reports what it offers and, on
// request, downloads, verifies, saves and starts the signed installer or
// opens the release page.
//
// Promises:
//  - every address passes the address policy before it is fetched or
//    opened; installers only from the official hosts;
//  - an installer is written to disk only after its signed description
//    verified and its bytes matched the signed digest, and started only
//    after it was written; two installs run one after the other from the
//    download to the start (`install_mutex_`, never held with another lock);
//  - an installer this machine cannot start is never downloaded: the check
//    reports the release page ("manual") and an install answers at once
//    with a message that offers that page;
//  - a verified package is handed on only once its own name and version
//    are this program's and the manifest's; then to the desktop's package
//    installer as one argument, never through a shell. Whether anything
//    took it is told by the installer's exit status: when nothing did, the
//    answer says so and offers the release page, and the verified file
//    stays saved;
//  - a page is reported opened only when the opener says a browser took
//    it;
//  - a check changes nothing itself: the caller stores the remote flags,
//    and only when `control_verified`;
//  - each call downloads the manifest afresh; nothing is cached.
//
// `allow_loopback_http` admits plain-HTTP loopback addresses for tests of
// the transfers; the shipped program always passes false.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/app_error.h"
#include "platform/process_launcher.h"
#include "services/config/app_version.h"  // kAppVersion, the version compared against
#include "services/config/config.h"
#include "services/index_db/index_db.h"
#include "services/update/address_policy.h"
#include "services/update/manifest.h"
#include "services/update/package_identity.h"
#include "services/update/signatures.h"
#include "services/update/update_http.h"

namespace vellora {

struct UpdateSettings {
  ReleaseHosts hosts;
  std::string manifest_url;
  UpdateSigning signing;
  UpdateTransfer manifest;
  UpdateTransfer installer;
  // The installer kinds this machine can start (see runnable_installer_kinds);
  // a manifest's installer of another kind is never downloaded.
  std::vector<std::string> runnable_installers;
  // The desktop's package installer, given a verified package's path as its
  // one argument; empty when nothing here takes packages.
  std::string package_installer;
  // How long the package installer is waited for to say whether it took
  // the package; still running then counts as taken.
  std::chrono::milliseconds handover_wait{5'000};
  // Reads a downloaded package's own name and version before it is handed on.
  PackageReader package_reader;
  // Whether the commands admit plain-HTTP loopback addresses (a test's core).
  bool allow_loopback_http = false;

  static UpdateSettings from_config(const Config& config, const ClosingWatch& closing = {});
};

struct UpdateCheckResult {
  std::string current_version;
  std::string latest_version;
  bool has_update = false;
  bool force_update = false;
  std::optional<std::string> min_supported_version;
  std::optional<std::string> maintenance_banner;
  std::map<std::string, bool> feature_flags;
  std::string platform;
  std::string install_kind;
  std::optional<std::string> published_at;
  std::optional<std::string> title;
  std::vector<std::string> notes;
  std::optional<std::string> download_url;
  std::string release_page_url;
  std::optional<std::uint64_t> size_bytes;
  std::int64_t checked_at_ms = 0;
  // Never sent: whether the control signature verified.
  bool control_verified = false;
};
nlohmann::ordered_json update_check_result_json(const UpdateCheckResult& r);

struct UpdateInstallResult {
  std::string version;
  std::optional<std::string> saved_file_name;
  bool launched = false;
  std::optional<std::string> opened_url;
  std::string message;
};
nlohmann::ordered_json update_install_result_json(const UpdateInstallResult& r);

// Whether this machine can start the installer at `url`.
bool installer_runs_here(const UpdateSettings& settings, std::string_view url);

// The check's verdict on a manifest already read.
Result<UpdateCheckResult> evaluate_update_manifest(const UpdateSettings& settings, const UpdateManifest& manifest,
                                                   std::string_view current_version, std::string_view platform_key,
                                                   const std::optional<UpdatePublicKey>& key, bool allow_loopback_http,
                                                   std::int64_t checked_at_ms);

// Writes or deletes the three remote keys of `app_kv`, one statement each,
// stopping at the first that fails. The caller holds the library lock.
Status store_remote_flags(IndexDb& db, const std::map<std::string, bool>& flags,
                          const std::optional<std::string>& min_version, const std::optional<std::string>& banner,
                          std::int64_t now_ms);

class UpdateService {
 public:
  // `data_dir` is where this process works; `named_dir` the same folder by
  // the name another program finds it under (the installer is handed the
  // package, and may read it once this process has ended). Empty: `data_dir`.
  UpdateService(UpdateSettings settings, std::filesystem::path data_dir, std::shared_ptr<ProcessLauncher> launcher,
                std::shared_ptr<UrlOpener> opener, std::filesystem::path named_dir = {});

  const UpdateSettings& settings() const { return settings_; }
  // The built-in release signing key, or none when its text is malformed.
  std::optional<UpdatePublicKey> public_key() const;

  Result<UpdateManifest> fetch_release_manifest(bool allow_loopback_http) const;
  Result<UpdateCheckResult> check_run(const std::optional<UpdatePublicKey>& key, bool allow_loopback_http,
                                      std::int64_t checked_at_ms) const;
  Result<UpdateInstallResult> install_run(bool allow_loopback_http);
  // The saved installer's full path.
  Result<std::filesystem::path> download_installer(const UpdateManifest& manifest, std::string_view platform_key,
                                                   const UpdatePublicKey& key, bool allow_loopback_http) const;
  Status launch_installer(const std::filesystem::path& path) const;
  Status open_release_page(std::string_view url) const;
  // The `update_open_url` work: the page policy, then the browser.
  Status open_page(std::string_view url) const;

 private:
  // Opens the manifest's release page and answers `r` with it.
  Result<UpdateInstallResult> page_opened(const UpdateManifest& m, UpdateInstallResult r) const;

  const UpdateSettings settings_;
  const std::filesystem::path data_dir_;
  const std::filesystem::path named_dir_;
  const std::shared_ptr<ProcessLauncher> launcher_;
  const std::shared_ptr<UrlOpener> opener_;
  std::mutex install_mutex_;
};

}  // namespace vellora
