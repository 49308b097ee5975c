/*
 * Joins a body sent in numbered parts, holding unfinished ones in pending_ by upload name. add
 * first sweeps out stale bodies, then checks the part's order, then the limits, and stores bytes
 * only after that, so a refused part leaves nothing of its upload behind. The last part moves the
 * joined body out and removes the entry.
 */
#include "ipc/body_parts.h"

#include <charconv>

namespace vellora {

namespace {

std::optional<std::size_t> whole_number(std::string_view digits) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops without an error at the first non-digit after a number, so the end check is
  // what turns away 12x; overflow shows in ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<BodyPart> parse_body_part(std::string_view value) {
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto index = whole_number(value.substr(0, slash));
  auto count = whole_number(value.substr(slash + 1));
  // 0/3 and 2/3 pass, 3/3 does not; 0/0 fails as well, so a parsed count is at least 1.
  if (!index || !count || *index >= *count) return std::nullopt;
  return BodyPart{*index, *count};
}

BodyParts::BodyParts(BodyPartsLimits limits, std::shared_ptr<Clock> clock)
    : limits_(limits), clock_(std::move(clock)) {}

bool BodyParts::drop_abandoned() {
  const auto now = clock_->monotonic();
  std::erase_if(pending_, [&](const auto& entry) { return now - entry.second.last_part >= limits_.abandoned_after; });
  return !pending_.empty();
}

BodyParts::Added BodyParts::add(const std::string& upload, std::string_view part, std::string bytes,
                                std::optional<std::uint64_t> max_bytes) {
  drop_abandoned();
  auto parsed = parse_body_part(part);
  auto it = pending_.find(upload);
  bool in_order =
      parsed && (it == pending_.end() ? parsed->index == 0
                                      : parsed->index == it->second.next && parsed->count == it->second.count);
  if (!in_order) {
    if (it != pending_.end()) pending_.erase(it);
    return {Step::Refused, {}};
  }
  const std::uint64_t held = it == pending_.end() ? 0 : it->second.bytes.size();
  // The limit on unfinished bodies applies just to a new body of several parts; a single-part body
  // is never stored and needs no slot.
  bool too_large = parsed->count > limits_.max_parts || (max_bytes && held + bytes.size() > *max_bytes) ||
                   (it == pending_.end() && parsed->count > 1 && pending_.size() >= limits_.max_unfinished);
  if (too_large) {
    if (it != pending_.end()) pending_.erase(it);
    return {Step::TooLarge, {}};
  }
  if (parsed->count == 1) return {Step::Whole, std::move(bytes)};
  if (it == pending_.end()) it = pending_.emplace(upload, Pending{0, parsed->count, {}, {}}).first;
  it->second.last_part = clock_->monotonic();
  if (it->second.bytes.empty()) it->second.bytes = std::move(bytes);
  else it->second.bytes += bytes;
  // next also counts the parts held: with a count of 3, part 2/3 raises it to 3 and goes on to the
  // join.
  if (++it->second.next < it->second.count) return {Step::More, {}};
  std::string whole = std::move(it->second.bytes);
  pending_.erase(it);
  return {Step::Whole, std::move(whole)};
}

}  // namespace vellora
