// JSON reading with the error position that error_from_json reports, and an
// optional refusal of objects that give one key twice (the records read from
// backups and the AI request are read that way; a silent "last one wins"
// would hide a damaged or forged file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error/app_error.h"

namespace vellora {

struct JsonReadError {
  std::string reason;
  std::size_t line = 1;  // from 1
};

enum class DuplicateKeys { Allow, Refuse };

std::expected<nlohmann::json, JsonReadError> read_json(std::string_view text,
                                                       DuplicateKeys keys = DuplicateKeys::Allow);
std::expected<nlohmann::ordered_json, JsonReadError> read_ordered_json(std::string_view text,
                                                                       DuplicateKeys keys = DuplicateKeys::Allow);

// Whether the brackets of `text` (outside strings) nest deeper than
// `max_depth`; checked before a tree is built, so a crafted text of a
// million brackets is refused instead of built.
bool json_nesting_exceeds(std::string_view text, std::size_t max_depth);

// A JSON integer that fits a signed 64-bit integer. The parser keeps every
// non-negative integer unsigned, and a plain signed read of it would wrap
// (2^64-1 would come out as -1).
std::optional<std::int64_t> json_signed_integer(const nlohmann::json& value);

inline AppError error_from_json(const JsonReadError& e) { return error_from_json(e.line); }

}  // namespace vellora
