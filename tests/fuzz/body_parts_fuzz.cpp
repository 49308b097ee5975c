// libFuzzer target: any sequence of parts through the joiner of bodies sent
// in parts. Each line of the input is one part, "UPLOAD PART BYTES", or a
// wait, "~" followed by seconds. A body it calls whole must be exactly its
// parts' bytes in order and within its cap (uploads whose name starts with
// "c" have one), a part the header reader accepts must lie within its
// count, no more bodies than the limit are ever held, and a body dropped as
// abandoned is exactly one whose next part did not come in time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/body_parts.h"

namespace {

class StepClock final : public vellora::Clock {
 public:
  std::int64_t wall_ms() override { return 0; }
  std::chrono::steady_clock::time_point monotonic() override { return now; }
  std::chrono::steady_clock::time_point now{};
};

constexpr std::uint64_t kCap = 64;
const vellora::BodyPartsLimits kLimits{
    .max_parts = 16, .max_unfinished = 3, .abandoned_after = std::chrono::seconds(5)};

struct Sent {
  std::string bytes;
  std::chrono::steady_clock::time_point last_part;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto clock = std::make_shared<StepClock>();
  vellora::BodyParts parts(kLimits, clock);
  std::map<std::string, Sent> sent;  // what each unfinished upload was given so far
  while (!input.empty()) {
    auto end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (line.starts_with('~')) {
      clock->now += std::chrono::seconds(line.size() > 1 ? line[1] % 8 : 1);
      continue;
    }
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    std::string upload(line.substr(0, first));
    std::string_view part =
        first == std::string_view::npos ? std::string_view() : line.substr(first + 1, second - first - 1);
    std::string bytes(second == std::string_view::npos ? std::string_view() : line.substr(second + 1));
    if (auto parsed = vellora::parse_body_part(part); parsed && parsed->index >= parsed->count) __builtin_trap();
    std::erase_if(sent, [&](const auto& e) { return clock->now - e.second.last_part >= kLimits.abandoned_after; });
    std::optional<std::uint64_t> cap;
    if (upload.starts_with('c')) cap = kCap;
    auto added = parts.add(upload, part, bytes, cap);
    switch (added.step) {
      case vellora::BodyParts::Step::More:
        sent[upload].bytes += bytes;
        sent[upload].last_part = clock->now;
        if (cap && sent[upload].bytes.size() > *cap) __builtin_trap();
        break;
      case vellora::BodyParts::Step::Whole:
        if (added.body != sent[upload].bytes + bytes) __builtin_trap();
        if (cap && added.body.size() > *cap) __builtin_trap();
        sent.erase(upload);
        break;
      case vellora::BodyParts::Step::Refused:
      case vellora::BodyParts::Step::TooLarge: sent.erase(upload); break;
    }
    if (parts.unfinished() != sent.size() || parts.unfinished() > kLimits.max_unfinished) __builtin_trap();
  }
  return 0;
}
