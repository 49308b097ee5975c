// JSON reading with the error position that error_from_json reports, and an
// optional refusal of objects that give one key twice (the records read from
// backups and the AI request are read that way; a silent "last one wins"
// would hide a damaged or forged file).
//
// Every tree this program builds from outside text (arguments, stored files,
// server answers, manifests, queues) comes through here, and every one is
// refused when it nests deeper than kJsonMaxDepth: trees are copied, compared
// and written by recursion, so a text of a hundred thousand brackets would
// otherwise end the process on the first copy. (The lesson pipeline reads
// documents as events, in constant stack, and needs no such bound.)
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

// The deepest nesting accepted: the top-level object or array is level 1.
// What this program reads nests a handful of levels; the margin leaves room
// for members a later writer may add.
inline constexpr std::size_t kJsonMaxDepth = 64;

struct JsonReadError {
  std::string reason;
  std::size_t line = 1;  // from 1
  bool too_deep = false;
};

enum class DuplicateKeys { Allow, Refuse };

std::expected<nlohmann::json, JsonReadError> read_json(std::string_view text,
                                                       DuplicateKeys keys = DuplicateKeys::Allow);
std::expected<nlohmann::ordered_json, JsonReadError> read_ordered_json(std::string_view text,
                                                                       DuplicateKeys keys = DuplicateKeys::Allow);

// The refusal of a text whose brackets (outside strings) nest deeper than
// kJsonMaxDepth, at the line of the first bracket too many; nothing when the
// text stays within it. Checked before a tree is built, by every reader
// above and by parsers that build their tree themselves.
std::optional<JsonReadError> json_depth_refusal(std::string_view text);

// A JSON integer that fits a signed 64-bit integer. The parser keeps every
// non-negative integer unsigned, and a plain signed read of it would wrap
// (2^64-1 would come out as -1).
std::optional<std::int64_t> json_signed_integer(const nlohmann::json& value);

inline AppError error_from_json(const JsonReadError& e) { return error_from_json(e.line); }

}  // namespace vellora
