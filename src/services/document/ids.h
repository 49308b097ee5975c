// The identifier rule shared by lesson folders, index rows and backup paths,
// and the makers of new identifiers.
#pragma once

#include <string>
#include <string_view>

#include "error/app_error.h"

namespace vellora {

// 1 to 128 ASCII letters, digits, "-" and "_": safe as a file name and in
// every query.
Status validate_id(std::string_view id);

// `prefix`, "_" and 20 random lower-case hexadecimal digits.
Result<std::string> new_prefixed_id(std::string_view prefix);

// A new class roster entry: "r" and 20 random lower-case hexadecimal digits
// (80 bits); E_IO "Không tạo được token ngẫu nhiên" without a random source.
Result<std::string> new_roster_entry_id();

// "r" and the first 16 hexadecimal digits of the name's SHA-256.
std::string roster_id_for_name(std::string_view name);

}  // namespace vellora
