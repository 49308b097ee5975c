// Which addresses the updater may fetch or open.
//
// Two layers: `validate_update_url` admits only sound HTTPS addresses
// (length, characters, scheme) and runs on every address before use;
// `check_download_url` and `check_page_url` then hold installers and opened
// pages to the official release hosts. Each host is matched as
// "https://" + host + "/" by exact bytes, so a port, a user part or a longer
// host that merely begins with an official name never passes.
//
// `allow_loopback_http` admits "http://127.0.0.1:" and "http://localhost:"
// for tests of the transfers; the shipped program always passes false.
// The tests look at the address trimmed; callers keep using it as they hold it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace vellora {

struct ReleaseHosts {
  std::string release;  // serves the manifest and the default release page
  std::string staging;
  std::string download;  // release files on the maker's own domain
};

Status validate_update_url(std::string_view url, bool allow_loopback_http);
Status check_download_url(const ReleaseHosts& hosts, std::string_view url, bool allow_loopback_http);
Status check_page_url(const ReleaseHosts& hosts, std::string_view url, bool allow_loopback_http);
// The address as it came when it lies under an official host, else none.
std::optional<std::string> official_page_url(const ReleaseHosts& hosts, std::optional<std::string> url);
std::string default_release_page_url(const ReleaseHosts& hosts);
// "msi", "exe", "dmg", "pkg" or "zip" from the address's ending before any
// query or fragment; "exe" when none matches.
std::string_view installer_extension(std::string_view url);

}  // namespace vellora
