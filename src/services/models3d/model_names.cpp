/*
 * Decides which names may stand in the model cache folder: it checks dataset ids, builds the file
 * name for a picked file, recognises such names later and lists the models present. The check, the
 * builder and the recogniser share one ASCII byte test, so changing it moves all three together.
 */
#include "services/models3d/model_names.h"

#include <algorithm>
#include <system_error>

#include "util/text.h"

namespace fs = std::filesystem;

namespace vellora {

namespace {

constexpr std::size_t kModelIdMaxBytes = 160;
constexpr std::size_t kSlugMaxChars = 80;

bool is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::optional<std::string> validate_model_id(std::string_view id) {
  if (id.empty() || id.size() > kModelIdMaxBytes) return "Mã mô hình NVIDIA không hợp lệ";
  // Every byte of a character outside ASCII is itself outside the set, so
  // looking at bytes finds the same first offender as looking at characters.
  if (!std::ranges::all_of(id, [](char c) { return is_name_char(static_cast<unsigned char>(c)); }))
    return "Mã mô hình NVIDIA chứa ký tự không được phép";
  return std::nullopt;
}

std::vector<std::string> list_cached_models(const fs::path& cache_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(cache_dir, ec);
  if (ec) return names;
  // A listing that fails partway keeps the names gathered so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path name = it->path().filename();
    // "x.obj" only: ".obj" has no extension, "x.OBJ" is not ours.
    if (name.extension().native() != ".obj") continue;
    std::string stem = name.stem().native();
    if (!is_valid_utf8(stem)) continue;
    names.push_back(std::move(stem));
  }
  std::ranges::stable_sort(names);
  return names;
}

std::string model_name_slug(std::string_view stem) {
  std::string out;
  // The cut comes before the replacing and each character yields one byte, so a slug never exceeds
  // 80 bytes: "Ghế 1" becomes "Gh__1".
  for (unsigned char c : code_point_prefix(stem, kSlugMaxChars)) {
    if (c < 0x80) out.push_back(is_name_char(c) ? static_cast<char>(c) : '_');
    else if ((c & 0xC0) != 0x80)  // the lead byte stands for the whole character
      out.push_back('_');
  }
  return out;
}

std::string local_model_file_name(const fs::path& picked) {
  std::string stem = picked.filename().empty() ? std::string() : picked.stem().native();
  // The fallback still gets the prefix, giving "local_local_model.obj". Different stems can share
  // a file: "a b" and "a_b" both give "local_a_b.obj".
  if (stem.empty() || !is_valid_utf8(stem)) stem = "local_model";
  return "local_" + model_name_slug(stem) + ".obj";
}

bool is_local_model_file_name(std::string_view name) {
  constexpr std::string_view kPrefix = "local_", kSuffix = ".obj";
  // Refuses a bare "local_.obj" (10 bytes), so the slug cut out below has at least one byte and
  // its length cannot wrap.
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
    return false;
  auto slug = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return slug.size() <= kSlugMaxChars &&
         std::ranges::all_of(slug, [](char c) { return is_name_char(static_cast<unsigned char>(c)); });
}

}  // namespace vellora
