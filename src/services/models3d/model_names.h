// Names in the 3-D model cache: dataset model identifiers, the cleaned names
// of picked USD files, and the listing of the cached OBJ files.
//
// Everything here reports a failure as a message text; the model commands
// decide what the user receives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellora {

// Nothing for a valid identifier (1 to 160 bytes of ASCII letters, digits,
// "_" and "-"), else the message. The length is judged first.
std::optional<std::string> validate_model_id(std::string_view id);

// The stems of the "*.obj" files (lower-case extension only) directly in the
// cache folder, in byte order; a folder that cannot be listed lists empty.
std::vector<std::string> list_cached_models(const std::filesystem::path& cache_dir);

// The first 80 characters of `stem`, each one that is not an ASCII letter,
// digit, "-" or "_" replaced by one "_". `stem` must be valid UTF-8.
std::string model_name_slug(std::string_view stem);

// "local_<slug of the stem>.obj": the cache file of a picked USD file.
std::string local_model_file_name(const std::filesystem::path& picked);
// Whether `name` is one local_model_file_name gives.
bool is_local_model_file_name(std::string_view name);

}  // namespace vellora
