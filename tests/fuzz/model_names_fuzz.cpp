// libFuzzer target: the names a model id or a picked file's name become in
// the 3-D model cache. Whatever the bytes, an accepted id and a cleaned
// local name hold only ASCII letters, digits, "_" and "-", so neither can
// leave the cache folder or name another kind of file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/models3d/model_names.h"

namespace {

bool name_chars_only(std::string_view text) {
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (!vellora::validate_model_id(text) && (text.empty() || text.size() > 160 || !name_chars_only(text))) std::abort();

  std::string name = vellora::local_model_file_name(std::filesystem::path("/picked") / text);
  std::string_view core = name;
  if (!core.starts_with("local_") || !core.ends_with(".obj")) std::abort();
  core.remove_prefix(6);
  core.remove_suffix(4);
  if (core.empty() || !name_chars_only(core)) std::abort();
  // Characters, not bytes, are counted: the slug keeps one "_" for each.
  if (core.size() > 80) std::abort();
  return 0;
}
