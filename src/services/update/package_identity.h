// A downloaded Debian package's own name and version, read from its control
// fields with dpkg-deb and held against what the release manifest promised,
// before the package is handed to the desktop's package installer. The
// signature vouches for the bytes; this makes sure those bytes are the
// release the teacher was offered and not another signed package (an older
// release, another program of the same signer).
//
// The reader is started directly with its argv (never a shell), bounded in
// time, and everything it prints beyond the two fields is dropped.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "util/closing_flag.h"

namespace vellora {

// The name every release of this program is packaged under.
inline constexpr std::string_view kDebianPackageName = "vellora";

struct PackageReader {
  std::string program = "dpkg-deb";  // a bare name looked up on PATH, or a path
  std::chrono::milliseconds timeout{30'000};
  ClosingWatch closing;
};

// The Debian version a release version is packaged under, as the package
// build writes it: without the leading "v", its first "-" (the start of a
// pre-release) as "~", so that 2.1.0~beta.1 sorts before 2.1.0.
std::string debian_version_of(std::string_view release_version);

// Nothing when the package at `path` is named "vellora" and carries the
// Debian form of `release_version`. Else E_CORRUPT with the reason (another
// name, another version, not a package that can be read), or E_IO when the
// reader cannot be run.
Status check_package_identity(const PackageReader& reader, const std::filesystem::path& path,
                              std::string_view release_version);

}  // namespace vellora
