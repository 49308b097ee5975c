// libFuzzer target: any sequence of parts through the joiner of bodies sent
// in parts. Each line of the input is one part, "UPLOAD PART BYTES". A body
// it calls whole must be exactly its parts' bytes in order, and a part the
// header reader accepts must lie within its count.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "ipc/body_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  vellora::BodyParts parts;
  std::map<std::string, std::string> sent;  // what each unfinished upload was given so far
  while (!input.empty()) {
    auto end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    std::string upload(line.substr(0, first));
    std::string_view part =
        first == std::string_view::npos ? std::string_view() : line.substr(first + 1, second - first - 1);
    std::string bytes(second == std::string_view::npos ? std::string_view() : line.substr(second + 1));
    if (auto parsed = vellora::parse_body_part(part); parsed && parsed->index >= parsed->count) __builtin_trap();
    auto added = parts.add(upload, part, bytes);
    switch (added.step) {
      case vellora::BodyParts::Step::More: sent[upload] += bytes; break;
      case vellora::BodyParts::Step::Whole:
        if (added.body != sent[upload] + bytes) __builtin_trap();
        sent.erase(upload);
        break;
      case vellora::BodyParts::Step::Refused: sent.erase(upload); break;
    }
  }
  return 0;
}
