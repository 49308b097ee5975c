#include "services/models3d/usd_convert.h"

#include <unicode/utf8.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/child_process.h"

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

// A bare program name is looked for in the folders of PATH, as a shell
// would (an empty entry is the current folder); a name with a slash is used
// as it is.
std::optional<fs::path> find_program(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return fs::path(name);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  for (;;) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace

UsdConverter::UsdConverter(UsdConverterSettings settings) : settings_(std::move(settings)) {}

ConvertStatus UsdConverter::convert_usd_to_obj(const fs::path& input, const fs::path& output) const {
  if (attempt(settings_.usd2obj, {input.native(), output.native()}, output)) return {};
  if (attempt(settings_.blender,
              {"--background", "--python-expr", std::string(kBlenderConvertScript), "--", path_text(input),
               path_text(output)},
              output))
    return {};
  return std::unexpected(std::string(kNoUsdConverterMessage));
}

bool UsdConverter::attempt(const std::string& program, std::vector<std::string> args, const fs::path& output) const {
  std::error_code ec;
  fs::remove(output, ec);
  auto found = find_program(program);
  if (!found) return false;
  // What the converters print is of no use to anyone here: a small cap, and
  // dropped.
  auto run = run_child({.program = *found, .args = std::move(args), .env = current_environment()},
                       {.stdout_max_bytes = 4096,
                        .stderr_max_bytes = 4096,
                        .timeout = settings_.time_limit,
                        .kill_group_on_exit = true});
  // The group is gone, so nothing changes the output from here on. A link
  // would make some other file (anything this user can read) the model.
  if (run.exited_zero() && fs::is_regular_file(fs::symlink_status(output, ec))) return true;
  fs::remove(output, ec);
  return false;
}

}  // namespace vellora
