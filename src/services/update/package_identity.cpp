#include "services/update/package_identity.h"

#include <optional>

#include "platform/child_process.h"
#include "services/update/version.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

// The control fields are short; anything longer is no answer of the reader.
constexpr std::size_t kReaderOutputMaxBytes = 16'384;
// What of a field is shown back in a message.
constexpr std::size_t kShownFieldMaxChars = 64;

struct Fields {
  std::optional<std::string> package;
  std::optional<std::string> version;
};

// "Name: value" lines, one per field asked for, as dpkg-deb prints them
// when asked for more than one.
Fields read_fields(std::string_view out) {
  Fields fields;
  while (!out.empty()) {
    auto end = out.find('\n');
    std::string_view line = out.substr(0, end);
    out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string value(trim_white_space(line.substr(colon + 1)));
    if (name == "Package") fields.package = std::move(value);
    else if (name == "Version") fields.version = std::move(value);
  }
  return fields;
}

// A field as a message may show it: printable ASCII only, and short.
std::string shown(std::string_view field) {
  std::string out;
  for (char c : field) {
    if (out.size() == kShownFieldMaxChars) break;
    if (c > ' ' && c < 0x7f) out += c;
  }
  return out;
}

AppError refused(const std::string& reason) { return app_error_corrupt(reason + ", nên Vellora không cài gói này."); }

}  // namespace

std::string debian_version_of(std::string_view release_version) {
  std::string version(strip_version_prefix(release_version));
  if (auto dash = version.find('-'); dash != std::string::npos) version[dash] = '~';
  return version;
}

Status check_package_identity(const PackageReader& reader, const fs::path& path, std::string_view release_version) {
  auto program = find_program(reader.program);
  if (!program)
    return fail(app_error_new(ErrorCode::Io, "Không kiểm tra được gói cập nhật vì máy này chưa có " +
                                                 fs::path(reader.program).filename().string() + "."));
  // An absolute path is never taken for one of the reader's options.
  auto run = run_child({.program = *program,
                        .args = {"--field", fs::absolute(path).native(), "Package", "Version"},
                        .env = current_environment()},
                       {.stdout_max_bytes = kReaderOutputMaxBytes,
                        .stderr_max_bytes = kReaderOutputMaxBytes,
                        .timeout = reader.timeout,
                        .closing = reader.closing});
  if (run.end == ChildEnd::Exited && run.exit_code != 0)
    return fail(refused("Tệp tải về không phải gói cài đặt .deb đọc được"));
  if (!run.exited_zero() || run.out_truncated)
    return fail(app_error_new(ErrorCode::Io, "Không đọc được thông tin của gói cập nhật tải về."));

  Fields fields = read_fields(run.out);
  if (fields.package != kDebianPackageName)
    return fail(refused("Gói tải về là gói “" + shown(fields.package.value_or("")) + "”, không phải gói “" +
                        std::string(kDebianPackageName) + "”"));
  std::string expected = debian_version_of(release_version);
  if (fields.version != expected)
    return fail(refused("Gói tải về mang phiên bản " + shown(fields.version.value_or("")) + ", không khớp phiên bản " +
                        expected + " đã công bố"));
  return {};
}

}  // namespace vellora
