// SHA-256, the checksum of lesson files and the name of asset files.
#pragma once

#include <string>
#include <string_view>

namespace vellora {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace vellora
