// Random bytes from the kernel's cryptographic source (getrandom(2)).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vellora {

// Fills `out` with `n` random bytes; false when the kernel gives none.
bool random_bytes(unsigned char* out, std::size_t n);

// `n` random bytes as 2n lowercase hexadecimal digits, or nothing.
std::optional<std::string> random_hex(std::size_t n);

}  // namespace vellora
