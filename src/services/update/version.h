// Version texts of releases: reading, ordering and file-name slugs.
//
// The order is Semantic Versioning's precedence, relaxed the way release
// manifests write versions: leading "v"/"V" letters are dropped, a missing
// minor or patch number counts as 0, leading zeros are accepted, a digit run
// above 2^64-1 in a pre-release counts as text, an empty pre-release counts
// as none, and build metadata never takes part. Pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace vellora {

struct ParsedVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // A view into the parsed text, which must outlive it.
  std::optional<std::string_view> pre_release;
};

Result<ParsedVersion> parse_version(std::string_view text);
// The order of a relative to b, or the error of a, else of b.
Result<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);
// Trimmed, then every leading "v" or "V" removed.
std::string_view strip_version_prefix(std::string_view text);
// At most 32 characters of A-Z, a-z, 0-9, "." and "-".
std::string version_file_slug(std::string_view version);
// The ASCII letters, digits, "." and "-" of `text` in order, `limit` at most.
std::string ascii_name_filter(std::string_view text, std::size_t limit);

}  // namespace vellora
