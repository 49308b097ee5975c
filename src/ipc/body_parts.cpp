#include "ipc/body_parts.h"

#include <charconv>

namespace vellora {

namespace {

std::optional<std::size_t> whole_number(std::string_view digits) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<BodyPart> parse_body_part(std::string_view value) {
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto index = whole_number(value.substr(0, slash));
  auto count = whole_number(value.substr(slash + 1));
  if (!index || !count || *index >= *count) return std::nullopt;
  return BodyPart{*index, *count};
}

BodyParts::Added BodyParts::add(const std::string& upload, std::string_view part, std::string bytes) {
  auto parsed = parse_body_part(part);
  auto it = pending_.find(upload);
  bool in_order =
      parsed && (it == pending_.end() ? parsed->index == 0
                                      : parsed->index == it->second.next && parsed->count == it->second.count);
  if (!in_order) {
    if (it != pending_.end()) pending_.erase(it);
    return {Step::Refused, {}};
  }
  if (parsed->count == 1) return {Step::Whole, std::move(bytes)};
  if (it == pending_.end()) it = pending_.emplace(upload, Pending{0, parsed->count, {}}).first;
  if (it->second.bytes.empty()) it->second.bytes = std::move(bytes);
  else it->second.bytes += bytes;
  if (++it->second.next < it->second.count) return {Step::More, {}};
  std::string whole = std::move(it->second.bytes);
  pending_.erase(it);
  return {Step::Whole, std::move(whole)};
}

}  // namespace vellora
