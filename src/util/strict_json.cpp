/*
 * Turns JSON text into an nlohmann tree, or into a reason with a line number. Both public readers
 * run read_generic, which scans the bracket depth first and parses only what that scan lets
 * through. The parser reads through an iterator that writes its position into an offset shared
 * with the parse callback, so a repeated key can be placed in the text. The callback leaves the
 * parse by throwing, and read_generic turns that and the library's own exceptions into
 * JsonReadError.
 */
#include "util/strict_json.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

namespace vellora {

namespace {

// An input iterator that records how far the parser has read, so the
// parse callback can tell where a duplicate key stands.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* p, std::size_t* offset, const char* base) : p_(p), offset_(offset), base_(base) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *offset_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_;
  // Points outside the iterator because the parser advances a copy of its own; a plain member
  // would leave the caller's offset at zero.
  std::size_t* offset_;
  const char* base_;
};

std::size_t line_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 +
         static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

struct DuplicateKeyFound {
  std::string key;
  std::size_t offset;
};

template <typename Json>
std::expected<Json, JsonReadError> read_generic(std::string_view text, DuplicateKeys keys) {
  if (auto too_deep = json_depth_refusal(text)) return std::unexpected(std::move(*too_deep));
  std::size_t offset = 0;
  CountingIterator begin(text.data(), &offset, text.data());
  CountingIterator end(text.data() + text.size(), &offset, text.data());
  // One set for each open object, innermost last: {"a":{"a":1}} passes, while {"a":1,"a":2} is
  // refused.
  std::vector<std::set<std::string>> seen;
  typename Json::parser_callback_t callback = nullptr;
  if (keys == DuplicateKeys::Refuse) {
    callback = [&](int, nlohmann::json::parse_event_t event, Json& parsed) {
      using E = nlohmann::json::parse_event_t;
      if (event == E::object_start) {
        seen.emplace_back();
      } else if (event == E::object_end) {
        seen.pop_back();
      } else if (event == E::key) {
        auto key = parsed.template get<std::string>();
        // The key's closing quote has just been read, and a JSON string cannot hold a raw newline,
        // so the offset is still on the key's line.
        if (!seen.back().insert(key).second) throw DuplicateKeyFound{key, offset};
      }
      return true;
    };
  }
  try {
    return Json::parse(begin, end, callback);
  } catch (const DuplicateKeyFound& dup) {
    return std::unexpected(JsonReadError{"duplicate field `" + dup.key + "`", line_at(text, dup.offset)});
  } catch (const nlohmann::json::parse_error& e) {
    // The library counts bytes from 1, so byte 1 becomes offset 0; a byte of 0 means no position.
    return std::unexpected(JsonReadError{e.what(), line_at(text, e.byte == 0 ? 0 : e.byte - 1)});
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(JsonReadError{e.what(), line_at(text, offset)});
  }
}

}  // namespace

std::optional<JsonReadError> json_depth_refusal(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped byte, so that an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonMaxDepth) {
        return JsonReadError{"nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels", line_at(text, i),
                             true};
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> json_signed_integer(const nlohmann::json& value) {
  // Tested first because is_number_integer is also true of unsigned values. 9223372036854775807
  // passes; one more gives nothing.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::expected<nlohmann::json, JsonReadError> read_json(std::string_view text, DuplicateKeys keys) {
  return read_generic<nlohmann::json>(text, keys);
}

std::expected<nlohmann::ordered_json, JsonReadError> read_ordered_json(std::string_view text, DuplicateKeys keys) {
  return read_generic<nlohmann::ordered_json>(text, keys);
}

}  // namespace vellora
