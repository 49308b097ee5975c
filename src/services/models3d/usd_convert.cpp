#include "services/models3d/usd_convert.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <system_error>

#include "util/read_file.h"

namespace fs = std::filesystem;

namespace vellora {

const std::string_view kNoUsdConverterMessage =
    "Windows chưa có bộ chuyển OpenUSD cục bộ (cài Blender CLI hoặc usd2obj vào PATH để nạp trực tiếp .usd/.usdc; "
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
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return out;
}

}  // namespace

UsdConverter::UsdConverter(UsdConverterSettings settings) : settings_(std::move(settings)) {}

ConvertStatus UsdConverter::convert_usd_to_obj(const fs::path& input, const fs::path& output) const {
  if (attempt({settings_.usd2obj, input.native(), output.native()}, output)) return {};
  if (attempt({settings_.blender, "--background", "--python-expr", std::string(kBlenderConvertScript), "--",
               path_text(input), path_text(output)},
              output))
    return {};
  return std::unexpected(std::string(kNoUsdConverterMessage));
}

bool UsdConverter::attempt(const std::vector<std::string>& argv, const fs::path& output) const {
  std::error_code ec;
  fs::remove(output, ec);
  // TODO runner
  (void)argv;
  return is_regular_file_at(output);
}

}  // namespace vellora
