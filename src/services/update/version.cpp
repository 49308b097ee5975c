/*
 * Reads version texts into three numbers and an optional pre-release, then ranks two of them.
 * compare_versions parses both sides through parse_version, lets the numbers decide first and
 * walks the pre-releases identifier by identifier only when the numbers tie. The parsed
 * pre-releases are views into the caller's texts, which must stay alive until the comparison ends.
 * The file-name slugs share the prefix stripping but not the parsing, so they also take texts that
 * parse_version refuses.
 */
#include "services/update/version.h"

#include <charconv>
#include <vector>

#include "util/text.h"

namespace vellora {

namespace {

// A digit run within 64 bits; none for anything else, the empty text included.
std::optional<std::uint64_t> read_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Digits alone can still overflow, which from_chars reports through `ec`.
  if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

AppError invalid_version() { return app_error_input("Phiên bản không hợp lệ"); }

std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  if (a == b) return std::strong_ordering::equal;
  auto na = read_number(a);
  auto nb = read_number(b);
  // Numbers compare by value, so "9" ranks below "10", and "01" ties with "1" although the texts
  // differ.
  if (na && nb) return *na <=> *nb;
  if (na) return std::strong_ordering::less;
  if (nb) return std::strong_ordering::greater;
  // Bytewise as unsigned, a prefix ranking first.
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) <=> static_cast<unsigned char>(y);
  });
}

std::strong_ordering compare_pre_releases(std::string_view a, std::string_view b) {
  std::size_t ia = 0;
  std::size_t ib = 0;
  while (true) {
    // An offset one past the size means the last identifier was consumed; an offset equal to the
    // size still holds an empty one, after a trailing dot. For "rc" against "rc.1", both offsets
    // become 3 after the tie on "rc": 3 > 2 ends the first, 3 < 4 leaves "1" in the second, so
    // "rc" ranks lower.
    bool a_done = ia > a.size();
    bool b_done = ib > b.size();
    if (a_done || b_done) {
      if (a_done && b_done) return std::strong_ordering::equal;
      return a_done ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    auto ea = a.find('.', ia);
    auto eb = b.find('.', ib);
    if (ea == std::string_view::npos) ea = a.size();
    if (eb == std::string_view::npos) eb = b.size();
    auto order = compare_identifiers(a.substr(ia, ea - ia), b.substr(ib, eb - ib));
    if (order != 0) return order;
    ia = ea + 1;
    ib = eb + 1;
  }
}

}  // namespace

std::string_view strip_version_prefix(std::string_view text) {
  text = trim_white_space(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  return text;
}

Result<ParsedVersion> parse_version(std::string_view text) {
  std::string_view rest = strip_version_prefix(text);
  // Build metadata is cut before the dash is looked for, or "1.0.0+a-b" would yield a pre-release
  // "b".
  if (auto plus = rest.find('+'); plus != std::string_view::npos) rest = rest.substr(0, plus);
  ParsedVersion v;
  std::string_view core = rest;
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    core = rest.substr(0, dash);
    if (dash + 1 < rest.size()) v.pre_release = rest.substr(dash + 1);
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.', start);
    auto part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    auto number = read_number(part);
    // An empty part fails too, so "1..2" and a bare "v" are errors.
    if (!number) return fail(invalid_version());
    *fields[i] = *number;
    if (dot == std::string_view::npos) return v;
    start = dot + 1;
  }
  // A dot after the third number, even with nothing behind it.
  return fail(app_error_input("Phiên bản chỉ gồm tối đa 3 phần số"));
}

Result<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  auto pa = parse_version(a);
  if (!pa) return fail(pa.error());
  auto pb = parse_version(b);
  if (!pb) return fail(pb.error());
  for (auto order : {pa->major <=> pb->major, pa->minor <=> pb->minor, pa->patch <=> pb->patch})
    if (order != 0) return order;
  if (!pa->pre_release && !pb->pre_release) return std::strong_ordering::equal;
  // A release ranks above its own pre-releases.
  if (!pa->pre_release) return std::strong_ordering::greater;
  if (!pb->pre_release) return std::strong_ordering::less;
  // Both pre-releases are set here, since the checks above returned in every other case.
  return compare_pre_releases(*pa->pre_release, *pb->pre_release);
}

std::string ascii_name_filter(std::string_view text, std::size_t limit) { return ascii_slug(text, limit, ".-"); }

std::string version_file_slug(std::string_view version) { return ascii_name_filter(strip_version_prefix(version), 32); }

}  // namespace vellora
