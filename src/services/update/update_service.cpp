/*
 * Decides from the release manifest whether a newer version exists and how this machine can get
 * it, then downloads, checks and hands over the installer. A check fetches the manifest and
 * evaluates it; an install fetches it anew instead of trusting an earlier answer, and ends in a
 * launched package, a message or an opened release page. A download passes the URL check, the
 * signed description, the transfer, the hash and, for a .deb, the package's own identity, in that
 * order. install_mutex_ keeps downloads and launches of one service from overlapping.
 */
#include "services/update/update_service.h"

#include <algorithm>

#include "services/index_db/settings.h"
#include "services/update/installed_program.h"
#include "services/update/version.h"
#include "util/atomic_file.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

constexpr std::size_t kBannerMaxChars = 280;

constexpr const char* kNoNewerVersion = "Bạn đang dùng phiên bản Vellora mới nhất.";
constexpr const char* kInstallerStarted =
    "Đã xác minh chữ ký số và mở bộ cài đặt — hãy đóng Vellora nếu bộ cài yêu cầu.";
constexpr const char* kPageOpened = "Đã mở trang phát hành chính thức để tải phiên bản mới.";
constexpr const char* kPackageNotTaken =
    "Đã tải và xác minh gói cập nhật, nhưng máy này chưa có chương trình nào mở được gói cài đặt .deb. Bạn có thể "
    "tải bản mới từ trang phát hành chính thức.";
constexpr const char* kInstallerCannotRunHere =
    "Bản cập nhật này chưa tự cài được trên Linux. Hãy mở trang phát hành chính thức để tải phiên bản mới.";

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// None when absent or blank, else trimmed and cut to the banner limit.
std::optional<std::string> banner_text(const std::optional<std::string>& banner) {
  if (!banner) return std::nullopt;
  return non_empty(code_point_prefix(trim_white_space(*banner), kBannerMaxChars));
}

bool is_store_platform(std::string_view platform_key) {
  return platform_key.size() > 2 && platform_key.starts_with("ios");
}

// The second address counts only when the first is absent: a first one that official_page_url
// turns down leads straight to the default page.
std::string chosen_page(const ReleaseHosts& hosts, const std::optional<std::string>& first,
                        const std::optional<std::string>& second) {
  auto page = official_page_url(hosts, first ? first : second);
  return page ? *page : default_release_page_url(hosts);
}

}  // namespace

UpdateSettings UpdateSettings::from_config(const Config& c, const ClosingWatch& closing) {
  UpdateSettings s;
  s.hosts = {c.update_release_host, c.update_staging_host, c.update_download_host};
  s.allow_loopback_http = c.update_allow_loopback_http;
  s.manifest_url = (s.allow_loopback_http ? "http://" : "https://") + c.update_release_host + "/releases/latest.json";
  s.signing = {c.update_public_key_hex, c.update_control_tag, c.update_artifact_tag};
  auto ms = [](std::int64_t v) { return std::chrono::milliseconds(v); };
  // These lists fill UpdateTransfer by position: byte limit, total time, connect time, stall
  // limit, closing. The times share one type, so a swapped pair would still compile. Zero gives
  // the manifest no stall limit; its total time still bounds it.
  s.manifest = {c.update_manifest_max_bytes, ms(c.update_manifest_timeout_ms), ms(c.update_connect_timeout_ms),
                std::chrono::milliseconds(0), closing};
  s.installer = {c.update_installer_max_bytes, ms(c.update_installer_timeout_ms), ms(c.update_connect_timeout_ms),
                 ms(c.update_installer_stall_ms), closing};
  s.runnable_installers = runnable_installer_kinds();
  s.package_installer = c.update_package_installer;
  s.handover_wait = ms(c.update_handover_wait_ms);
  s.package_reader = {c.update_package_reader, ms(c.update_package_read_timeout_ms), closing};
  return s;
}

bool installer_runs_here(const UpdateSettings& settings, std::string_view url) {
  auto kind = installer_extension(url);
  return std::ranges::find(settings.runnable_installers, kind) != settings.runnable_installers.end();
}

nlohmann::ordered_json update_check_result_json(const UpdateCheckResult& r) {
  // An absent optional becomes an explicit null, so the set of keys stays the same from one answer
  // to the next.
  auto opt = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json flags = nlohmann::ordered_json::object();
  for (const auto& [name, on] : r.feature_flags) flags[name] = on;
  return {
      {"currentVersion", r.current_version},
      {"latestVersion", r.latest_version},
      {"hasUpdate", r.has_update},
      {"forceUpdate", r.force_update},
      {"minSupportedVersion", opt(r.min_supported_version)},
      {"maintenanceBanner", opt(r.maintenance_banner)},
      {"featureFlags", flags},
      {"platform", r.platform},
      {"installKind", r.install_kind},
      {"publishedAt", opt(r.published_at)},
      {"title", opt(r.title)},
      {"notes", r.notes},
      {"downloadUrl", opt(r.download_url)},
      {"releasePageUrl", r.release_page_url},
      {"sizeBytes", opt(r.size_bytes)},
      {"checkedAtMs", r.checked_at_ms},
  };
}

nlohmann::ordered_json update_install_result_json(const UpdateInstallResult& r) {
  auto opt = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  return {
      {"version", r.version},   {"savedFileName", opt(r.saved_file_name)},
      {"launched", r.launched}, {"openedUrl", opt(r.opened_url)},
      {"message", r.message},
  };
}

// Works on the values passed in, with no transfer of its own. Control fields with a bad signature
// are just left out, while a version that cannot be compared, or a bad URL or signature on an
// installer about to be offered, fails the whole check.
Result<UpdateCheckResult> evaluate_update_manifest(const UpdateSettings& settings, const UpdateManifest& m,
                                                   std::string_view current_version, std::string_view platform_key,
                                                   const std::optional<UpdatePublicKey>& key, bool allow_loopback_http,
                                                   std::int64_t checked_at_ms) {
  auto order = compare_versions(m.version, current_version);
  if (!order) return fail(order.error());
  UpdateCheckResult r;
  r.current_version = std::string(strip_version_prefix(current_version));
  r.latest_version = std::string(strip_version_prefix(m.version));
  r.has_update = *order > 0;

  // Without a key or a valid signature the minimum, banner and flags keep their defaults and
  // control_verified is not set; the error itself is dropped.
  if (key && verify_control_signature(settings.signing, m, *key)) {
    if (m.min_supported_version) r.min_supported_version = non_empty(strip_version_prefix(*m.min_supported_version));
    if (r.min_supported_version) {
      // The minimum forces an update only if the offered release satisfies it. Running 2.0.0 with
      // minimum 2.1.0 and release 2.2.0 gives below < 0 and within < 0, so it is forced; with
      // minimum 2.3.0, within is above 0 and nothing is forced.
      auto below = compare_versions(current_version, *r.min_supported_version);
      auto within = compare_versions(*r.min_supported_version, m.version);
      // A minimum that is no version is still reported, but forces nothing.
      r.force_update = below && *below < 0 && within && *within <= 0;
    }
    r.maintenance_banner = banner_text(m.maintenance_banner);
    r.feature_flags = m.feature_flags;
    r.control_verified = true;
  }

  const PlatformArtifact* artifact = find_platform_artifact(m.platforms, platform_key);
  bool store = is_store_platform(platform_key);
  // An installer that cannot start here is offered through its release page.
  bool automatic = key && !store && artifact && installer_runs_here(settings, artifact->url);
  // An installer is vetted only when it would be offered, so a faulty entry does not fail the
  // check of a program that is already up to date.
  if (automatic && (r.has_update || r.force_update)) {
    if (auto ok = check_download_url(settings.hosts, artifact->url, allow_loopback_http); !ok) return fail(ok.error());
    if (auto ok = verify_artifact_signature(settings.signing, m.version, platform_key, *artifact, *key); !ok)
      return fail(ok.error());
  }
  r.install_kind = store ? "store" : automatic ? "auto" : "manual";
  r.platform = std::string(platform_key);
  r.published_at = m.published_at;
  r.title = m.title;
  r.notes = m.notes;
  if (r.install_kind == "auto") r.download_url = artifact->url;
  if (artifact) r.size_bytes = artifact->size_bytes;
  // The release page comes before the store page here; page_opened asks for them the other way
  // round.
  r.release_page_url = chosen_page(settings.hosts, m.release_page_url, m.store_url);
  r.checked_at_ms = checked_at_ms;
  return r;
}

// Mirrors the latest values into the key-value store: an absent one, or a blank minimum or banner,
// is deleted, so a withdrawn value does not linger. The first failing step ends the run, and steps
// before it are not undone here.
Status store_remote_flags(IndexDb& db, const std::map<std::string, bool>& flags,
                          const std::optional<std::string>& min_version, const std::optional<std::string>& banner,
                          std::int64_t now_ms) {
  // Two spellings are accepted; "ai_enabled" wins when both are present, and either one is stored
  // under the same key.
  auto ai = flags.find("ai_enabled");
  if (ai == flags.end()) ai = flags.find("aiEnabled");
  auto step = ai != flags.end() ? kv_set(db, "remote.flag.ai_enabled", ai->second ? "true" : "false", now_ms)
                                : kv_delete(db, "remote.flag.ai_enabled");
  if (!step) return step;
  std::string_view minimum = min_version ? trim_white_space(*min_version) : "";
  step = minimum.empty() ? kv_delete(db, "remote.min_supported_version")
                         : kv_set(db, "remote.min_supported_version", minimum, now_ms);
  if (!step) return step;
  auto shown = banner_text(banner);
  return shown ? kv_set(db, "remote.maintenance_banner", *shown, now_ms) : kv_delete(db, "remote.maintenance_banner");
}

// The launcher gets paths under named_dir_, which falls back to data_dir_ when empty. Members are
// initialised in the order the class declares them, so data_dir_ has to be declared before
// named_dir_.
UpdateService::UpdateService(UpdateSettings settings, fs::path data_dir, std::shared_ptr<ProcessLauncher> launcher,
                             std::shared_ptr<UrlOpener> opener, fs::path named_dir)
    : settings_(std::move(settings)),
      data_dir_(std::move(data_dir)),
      named_dir_(named_dir.empty() ? data_dir_ : std::move(named_dir)),
      launcher_(std::move(launcher)),
      opener_(std::move(opener)) {}

// None when the configured text is not 64 hex digits; install_run then goes to the release page
// and downloads nothing.
std::optional<UpdatePublicKey> UpdateService::public_key() const {
  return parse_update_public_key(settings_.signing.public_key_hex);
}

Result<UpdateManifest> UpdateService::fetch_release_manifest(bool allow_loopback_http) const {
  if (auto ok = validate_update_url(settings_.manifest_url, allow_loopback_http); !ok) return fail(ok.error());
  auto body = update_http_get(settings_.manifest_url, settings_.manifest);
  if (!body) return fail(body.error());
  // The reader's own account of the fault stays out of the answer.
  auto manifest = read_update_manifest(*body);
  if (!manifest) return fail(app_error_corrupt("Manifest cập nhật không đúng định dạng JSON"));
  return std::move(*manifest);
}

Result<UpdateCheckResult> UpdateService::check_run(const std::optional<UpdatePublicKey>& key, bool allow_loopback_http,
                                                   std::int64_t checked_at_ms) const {
  auto manifest = fetch_release_manifest(allow_loopback_http);
  if (!manifest) return fail(manifest.error());
  return evaluate_update_manifest(settings_, *manifest, kAppVersion, kUpdatePlatformKey, key, allow_loopback_http,
                                  checked_at_ms);
}

// Nothing is fetched until the URL and the signed description have passed, and nothing is written
// until the bytes match the signed digest. File names depend only on version and kind, so two runs
// at once would write the same files; install_run holds install_mutex_ around the call for that
// reason.
Result<fs::path> UpdateService::download_installer(const UpdateManifest& m, std::string_view platform_key,
                                                   const UpdatePublicKey& key, bool allow_loopback_http) const {
  const PlatformArtifact* artifact = find_platform_artifact(m.platforms, platform_key);
  if (!artifact) return fail(app_error_new(ErrorCode::Unsupported, "Chưa có gói cài đặt tự động cho hệ điều hành này"));
  if (auto ok = check_download_url(settings_.hosts, artifact->url, allow_loopback_http); !ok) return fail(ok.error());
  if (auto ok = verify_artifact_signature(settings_.signing, m.version, platform_key, *artifact, key); !ok)
    return fail(ok.error());
  auto bytes = update_http_get(artifact->url, settings_.installer);
  if (!bytes) return fail(bytes.error());
  if (auto ok = verify_installer_hash(settings_.signing, m.version, platform_key, *artifact, *bytes, key); !ok)
    return fail(ok.error());
  std::string_view kind = installer_extension(artifact->url);
  std::string name = "Vellora-" + version_file_slug(m.version) + "-update." + std::string(kind);
  fs::path path = data_dir_ / kUpdatesFolder / name;
  // Only a .deb has control fields to read, so other kinds get their final name at once.
  if (kind != "deb") {
    if (auto ok = write_file_atomic(path, *bytes); !ok) return fail(ok.error());
    return path;
  }
  // A package is read from a file of its own first: a refused one never
  // takes the name, nor replaces a package saved there before.
  fs::path unchecked = path;
  // Appended to the full name, as in "x.deb.unchecked": the file stays in the same folder, so the
  // rename below can replace an older package in one step.
  unchecked += ".unchecked";
  // The result of the removal is ignored, so the caller gets the reason for the refusal and not a
  // clean-up error.
  auto refuse = [&](AppError e) {
    std::error_code ec;
    fs::remove(unchecked, ec);
    return fail(std::move(e));
  };
  if (auto ok = write_file_atomic(unchecked, *bytes); !ok) return fail(ok.error());
  if (auto ok = check_package_identity(settings_.package_reader, unchecked, m.version); !ok) return refuse(ok.error());
  std::error_code ec;
  fs::rename(unchecked, path, ec);
  if (ec) return refuse(error_from_io(ec));
  (void)sync_directory(path.parent_path());
  return path;
}

Status UpdateService::launch_installer(const fs::path& path) const {
  // Lower-cased so that ".DEB" and ".deb" take the same branch. A .deb or .msi is handed to
  // another program; other files are started themselves.
  std::string ext = lower_ascii(path.extension().string());
  const auto wait = settings_.handover_wait;
  if (ext == ".deb") {
    // A status other than 0 (xdg-open's 3 when no program takes .deb
    // files) means the package is in nobody's hands.
    if (settings_.package_installer.empty() || !launcher_->launch({settings_.package_installer, path.string()}, wait))
      return fail(app_error_new(ErrorCode::Io, "Không mở được trình cài gói"));
    return {};
  }
  if (ext == ".msi") {
    if (!launcher_->launch({"msiexec.exe", "/i", path.string()}, wait))
      return fail(app_error_new(ErrorCode::Io, "Không khởi chạy được bộ cài MSI"));
    return {};
  }
  if (!launcher_->launch({path.string()}, wait))
    return fail(app_error_new(ErrorCode::Io, "Không khởi chạy được bộ cài Vellora"));
  return {};
}

Status UpdateService::open_release_page(std::string_view url) const {
  if (auto ok = validate_update_url(url, false); !ok) return ok;
  if (!opener_->open(std::string(trim_white_space(url))))
    return fail(app_error_new(ErrorCode::Io, "Không mở được trình duyệt"));
  return {};
}

// The host check comes first because the address is the caller's own. page_opened skips this step,
// as chosen_page has already settled on an official or default page.
Status UpdateService::open_page(std::string_view url) const {
  if (auto ok = check_page_url(settings_.hosts, url, false); !ok) return ok;
  return open_release_page(url);
}

// A success does not mean that something was started: launched is true only after the launcher
// took the file. With no newer version, an installer kind this machine cannot run, or a .deb that
// no program took, the answer is still a success and its message tells the case.
Result<UpdateInstallResult> UpdateService::install_run(bool allow_loopback_http) {
  auto manifest = fetch_release_manifest(allow_loopback_http);
  if (!manifest) return fail(manifest.error());
  auto order = compare_versions(manifest->version, kAppVersion);
  if (!order) return fail(order.error());
  UpdateInstallResult r;
  r.version = std::string(strip_version_prefix(manifest->version));
  // An equal or older release ends here, before the key or the artifact is looked at, so an
  // install cannot go back a version.
  if (*order <= 0) {
    r.message = kNoNewerVersion;
    return r;
  }
  auto key = public_key();
  const PlatformArtifact* artifact = find_platform_artifact(manifest->platforms);
  if (key && artifact && !installer_runs_here(settings_, artifact->url)) {
    // Decided before any transfer: the teacher is offered the release page
    // at once instead of after a download that could never start.
    r.message = kInstallerCannotRunHere;
    return r;
  }
  if (key && artifact) {
    // Held through both download and launch, so a second run cannot replace the file while the
    // first hands it over. The manifest was fetched before the lock.
    std::lock_guard serial(install_mutex_);
    auto path = download_installer(*manifest, kUpdatePlatformKey, *key, allow_loopback_http);
    if (!path) return fail(path.error());
    r.saved_file_name = path->filename().string();
    // Moves the path to the other root: with data_dir_ "/a" and named_dir_ "/b", "/a/dir/x.deb" is
    // launched as "/b/dir/x.deb". Both roots must therefore lead to the same files.
    if (auto ok = launch_installer(named_dir_ / path->lexically_relative(data_dir_)); !ok) {
      if (path->extension() != ".deb") return fail(ok.error());
      // Nothing on this desktop takes packages: the answer says so and the
      // front end offers the release page; the verified file stays saved.
      r.message = kPackageNotTaken;
      return r;
    }
    r.launched = true;
    r.message = kInstallerStarted;
    return r;
  }
  // Reached when there is no usable key or the manifest has no entry for this platform.
  return page_opened(*manifest, std::move(r));
}

Result<UpdateInstallResult> UpdateService::page_opened(const UpdateManifest& m, UpdateInstallResult r) const {
  std::string page = chosen_page(settings_.hosts, m.store_url, m.release_page_url);
  // A page that could not be handed to the browser is said so, not
  // reported as opened.
  if (auto ok = open_release_page(page); !ok) return fail(ok.error());
  r.opened_url = page;
  r.message = kPageOpened;
  return r;
}

}  // namespace vellora
