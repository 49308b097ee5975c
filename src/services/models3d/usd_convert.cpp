#include "services/models3d/usd_convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/child_process.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;

namespace vellora {

const std::string_view kNoUsdConverterMessage =
    "Máy chưa có bộ chuyển OpenUSD cục bộ (cài Blender hoặc usd2obj vào PATH để nạp trực tiếp .usd/.usdc; "
    "các tệp .glb/.gltf/.obj luôn dùng được ngay không cần cài thêm).";

const std::string_view kBlenderConvertScript =
    "\n"
    "import sys, bpy\n"
    "bpy.ops.wm.read_factory_settings(use_empty=True)\n"
    "bpy.ops.wm.usd_import(filepath=sys.argv[-2])\n"
    "bpy.ops.wm.obj_export(filepath=sys.argv[-1])\n";

std::string convert_error_message(const ConvertError& error) {
  if (error.attempts.empty()) return std::string(kNoUsdConverterMessage);
  std::string text;
  for (const auto& attempt : error.attempts) {
    if (!text.empty()) text += ' ';
    const std::string who = "Bộ chuyển OpenUSD (" + attempt.converter + ")";
    switch (attempt.failure) {
      case ConvertFailure::NoConverter:
      case ConvertFailure::Failed: text += who + " báo lỗi khi chuyển tệp này sang OBJ."; break;
      case ConvertFailure::TimedOut:
        text += who + " chạy quá " + seconds_text(error.time_limit) + " giây nên đã bị dừng.";
        break;
      case ConvertFailure::NoOutput: text += who + " chạy xong nhưng không tạo ra dữ liệu OBJ nào."; break;
      case ConvertFailure::NotAFile:
        text += who + " để lại ở chỗ tệp OBJ một thứ không phải tệp thường, nên không dùng được.";
        break;
      case ConvertFailure::Stopped: text += "Việc chuyển OpenUSD sang OBJ đã dừng vì ứng dụng đang đóng."; break;
    }
  }
  return text;
}

namespace {

// Blender reads its arguments as text: a path's bytes that are no UTF-8
// become U+FFFD, as any program taking text from a file name would see them.
std::string path_text(const fs::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0) out += "\xEF\xBF\xBD";
    else out.append(bytes, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return out;
}

// What the converter left at `output`, judged on the file opened without
// following a link: nothing when it is a regular file holding bytes.
std::optional<ConvertFailure> judge_output(const fs::path& output) {
  // Non-blocking: a FIFO left there must not hold the open.
  UniqueFd fd(::open(output.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT ? ConvertFailure::NoOutput : ConvertFailure::NotAFile;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ConvertFailure::NotAFile;
  if (st.st_size == 0) return ConvertFailure::NoOutput;
  return std::nullopt;
}

}  // namespace

UsdConverter::UsdConverter(UsdConverterSettings settings) : settings_(std::move(settings)) {}

ConvertStatus UsdConverter::convert_usd_to_obj(const fs::path& input, const fs::path& output) const {
  const std::pair<const std::string&, std::vector<std::string>> converters[] = {
      {settings_.usd2obj, {input.native(), output.native()}},
      {settings_.blender,
       {"--background", "--python-expr", std::string(kBlenderConvertScript), "--", path_text(input),
        path_text(output)}},
  };
  ConvertError error{{}, settings_.time_limit};
  for (const auto& [program, args] : converters) {
    auto tried = attempt(program, args, output);
    if (!tried.installed) continue;
    if (!tried.failure) return {};
    error.attempts.push_back({*tried.failure, fs::path(program).filename().string()});
    if (*tried.failure == ConvertFailure::Stopped) break;
  }
  return std::unexpected(std::move(error));
}

UsdConverter::Attempt UsdConverter::attempt(const std::string& program, std::vector<std::string> args,
                                            const fs::path& output) const {
  std::error_code ec;
  fs::remove_all(output, ec);
  auto found = find_program(program);
  if (!found) return {};
  // What the converters print is of no use to anyone here: a small cap, and
  // dropped.
  auto run = run_child({.program = *found, .args = std::move(args), .env = current_environment()},
                       {.stdout_max_bytes = 4096,
                        .stderr_max_bytes = 4096,
                        .timeout = settings_.time_limit,
                        .closing = settings_.closing,
                        .end_descendants = true});
  std::optional<ConvertFailure> failure;
  switch (run.end) {
    case ChildEnd::TimedOut: failure = ConvertFailure::TimedOut; break;
    case ChildEnd::Cancelled: failure = ConvertFailure::Stopped; break;
    case ChildEnd::Exited:
      // Everything the converter started is gone, so nothing changes the
      // output from here on. A link would make some other file (anything
      // this user can read) the model.
      failure = run.exit_code == 0 ? judge_output(output) : ConvertFailure::Failed;
      break;
    case ChildEnd::Signaled:
    case ChildEnd::StartFailed:
    case ChildEnd::WaitFailed: failure = ConvertFailure::Failed; break;
  }
  if (failure) fs::remove_all(output, ec);
  return {true, failure};
}

}  // namespace vellora
