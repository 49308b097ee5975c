/*
 * Judges addresses by their text alone, without splitting them into parts or contacting a host.
 * validate_update_url checks length, characters and scheme; check_official runs it first and then
 * asks for an official prefix or the loopback exception, and the download and page checks differ
 * only in the refusal they pass to it. official_page_url tests the host prefix alone. No state is
 * kept: the hosts come with each call.
 */
#include "services/update/address_policy.h"

#include "util/text.h"

namespace vellora {

namespace {

constexpr std::size_t kMaxUrlBytes = 2048;
// The shortest loopback address worth a look: the prefix and a port digit.
constexpr std::size_t kMinLoopbackBytes = 17;

// Refuses control characters, Unicode spaces, line separators and quote marks. Since only the ends
// are trimmed, a space inside the address is refused too, not encoded.
bool unsafe_char(std::int32_t c) {
  if (c < 0) return false;
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case U'"':
    case U'\'':
    case U'`': return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

bool loopback_allowed(std::string_view trimmed, bool allow_loopback_http) {
  return allow_loopback_http && trimmed.size() >= kMinLoopbackBytes &&
         (trimmed.starts_with("http://127.0.0.1:") || trimmed.starts_with("http://localhost:"));
}

bool official(const ReleaseHosts& hosts, std::string_view trimmed) {
  for (const std::string* host : {&hosts.release, &hosts.staging, &hosts.download}) {
    std::string prefix = "https://" + *host + "/";
    if (trimmed.starts_with(prefix)) return true;
  }
  return false;
}

Status check_official(const ReleaseHosts& hosts, std::string_view url, bool allow_loopback_http, const char* refusal) {
  // Running the general check first gives a malformed address its own reason instead of the host
  // refusal.
  if (auto ok = validate_update_url(url, allow_loopback_http); !ok) return ok;
  auto trimmed = trim_white_space(url);
  if (loopback_allowed(trimmed, allow_loopback_http) || official(hosts, trimmed)) return {};
  return fail(app_error_input(refusal));
}

}  // namespace

Status validate_update_url(std::string_view url, bool allow_loopback_http) {
  auto trimmed = trim_white_space(url);
  if (trimmed.empty() || trimmed.size() > kMaxUrlBytes) return fail(app_error_input("Địa chỉ cập nhật không hợp lệ"));
  // next_code_point moves i forward itself, so the loop has no step of its own.
  for (std::size_t i = 0; i < trimmed.size();) {
    if (unsafe_char(next_code_point(trimmed, i)))
      return fail(app_error_input("Địa chỉ cập nhật chứa ký tự không an toàn"));
  }
  if (trimmed.starts_with("https://") || loopback_allowed(trimmed, allow_loopback_http)) return {};
  return fail(app_error_input("Chỉ cho phép tải cập nhật qua HTTPS"));
}

Status check_download_url(const ReleaseHosts& hosts, std::string_view url, bool allow_loopback_http) {
  return check_official(hosts, url, allow_loopback_http,
                        "Chỉ cho phép tải gói cập nhật từ máy chủ phát hành chính thức của Vellora");
}

Status check_page_url(const ReleaseHosts& hosts, std::string_view url, bool allow_loopback_http) {
  return check_official(hosts, url, allow_loopback_http,
                        "Chỉ cho phép mở trang thuộc máy chủ phát hành chính thức của Vellora");
}

std::optional<std::string> official_page_url(const ReleaseHosts& hosts, std::optional<std::string> url) {
  // There is no loopback exception here, and a missing address and an unofficial one both come
  // back as none.
  if (!url || !official(hosts, trim_white_space(*url))) return std::nullopt;
  return url;
}

std::string default_release_page_url(const ReleaseHosts& hosts) { return "https://" + hosts.release + "/releases/"; }

std::string_view installer_extension(std::string_view url) {
  // Cutting first keeps a query from deciding the type: "Setup.MSI?from=a.exe" gives "msi".
  // Without a mark, cut is npos and the whole text is used.
  auto cut = url.find_first_of("?#");
  std::string lowered = lower_ascii(url.substr(0, cut));
  for (std::string_view ext : {"msi", "exe", "dmg", "pkg", "zip", "deb"}) {
    // The size test keeps the index of the dot from going below zero: "msi" alone has 3 bytes and
    // is skipped. The view returned points at a literal, not into the local lowered text.
    if (lowered.size() > ext.size() && lowered.ends_with(ext) && lowered[lowered.size() - ext.size() - 1] == '.')
      return ext;
  }
  return "exe";
}

}  // namespace vellora
