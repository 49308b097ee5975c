/*
 * Cleans a text in three passes, each reading the whole string and building a new one, so a later
 * pass sees the placeholders of the earlier ones. Home paths and phone numbers are matched byte by
 * byte at a moving index; the middle pass cuts the text into words at Unicode white space and
 * judges each word without its surrounding punctuation. The passes share no state, and only the
 * word pass carries something from one step to the next: whether the word before was "bearer".
 */
#include "services/feedback/redact.h"

#include <array>
#include <cstdint>

namespace vellora {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }
bool is_leading_digit(char c) { return c == '2' || c == '3' || c == '5' || c == '7' || c == '8' || c == '9'; }

// Length in bytes of the UTF-8 sequence at `i` and its code point; an
// invalid byte is taken alone so that it is copied through untouched.
std::pair<std::size_t, char32_t> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The bounds check comes first, so a sequence cut off at the end of the text is never read past
  // its last byte.
  auto cont = [&](std::size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  if (b < 0x80) return {1, b};
  // The masks also drop the sign bits a negative char brings along. Bytes C2 A0 give 0x80 | 0x20 =
  // 0xA0, the no-break space, which then divides words.
  if ((b & 0xE0) == 0xC0 && cont(1)) return {2, ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu)};
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2))
    return {3, ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu)};
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
    return {4, ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu)};
  // U+FFFD is not white space, so a stray byte stays inside its word, and the length of 1 keeps
  // the callers' loops moving.
  return {1, 0xFFFD};
}

// The Unicode White_Space property, spelled out: this runs inside the
// panic hook, where a fixed table is safer than a library call.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Pass 1: the user-name part of home-folder paths.
std::string redact_home_paths(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto unix_name_end = [&](std::size_t from) {
    std::size_t j = from;
    while (j < s.size()) {
      char c = s[j];
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"' || c == '\'' || c == ')' || c == '/' ||
          c == '\\' || c == ']')
        break;
      ++j;
    }
    return j;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    std::string_view rest = s.substr(i);
    std::size_t matched = 0;
    bool drive = false;
    if (rest.starts_with("/Users/")) {
      matched = 7;
    } else if (rest.starts_with("/home/")) {
      // Nine bytes are the drive letter, the colon and the seven of "\Users\"; the size check also
      // covers the reads of rest[0] and rest[1].
      matched = 6;
    } else if (rest.size() >= 9 && is_ascii_letter(rest[0]) && rest[1] == ':') {
      std::string_view word = rest.substr(2, 7);
      if (word == "\\Users\\" || word == "/Users/" || word == "\\users\\" || word == "/users/") {
        matched = 9;
        drive = true;
      }
    }
    if (matched == 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    out.append(rest.substr(0, matched));
    out.append("[user]");
    std::size_t from = i + matched;
    std::size_t stop = std::string_view::npos;
    // A Windows user name may hold spaces, so it runs to the next separator if no quote or line
    // break comes first: "C:\Users\An Binh\x.txt" becomes "C:\Users\[user]\x.txt". Without such a
    // separator the name ends where a Unix one would, at the first space at the latest.
    if (drive) {
      std::size_t first = s.find_first_of("\n\r\"'/\\", from);
      if (first != std::string_view::npos && (s[first] == '/' || s[first] == '\\')) stop = first;
    }
    i = stop != std::string_view::npos ? stop : unix_name_end(from);
  }
  return out;
}

constexpr std::array<std::string_view, 8> kVendorPrefixes = {
    "sk-", "AIza", "ghp_", "gho_", "github_pat_", "xoxb-", "xoxp-", "AKIA",
};
// Base64url of `{"` and a lowercase letter begins every JWT header.
constexpr std::string_view kJwtStart = "eyJ";

bool looks_like_email(std::string_view core) {
  auto at = core.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = core.substr(at + 1);
  if (domain.size() < 3 || domain.find('@') != std::string_view::npos) return false;
  auto dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view tld = domain.substr(dot + 1);
  if (tld.size() < 2) return false;
  for (char c : tld)
    if (!is_ascii_letter(c)) return false;
  return true;
}

// A prefix counts anywhere in the word, so "key=sk-abcdefghi" is caught: 12 bytes remain from
// "sk-" on. The caller then replaces the whole core, "key=" included.
bool looks_like_secret(std::string_view core) {
  if (core.size() < 12) return false;
  for (auto prefix : kVendorPrefixes) {
    auto at = core.find(prefix);
    if (at != std::string_view::npos && core.size() - at >= 12) return true;
  }
  auto at = core.find(kJwtStart);
  if (at == std::string_view::npos) return false;
  std::string_view token = core.substr(at);
  std::size_t dots = 0;
  // A signed token is three parts joined by two dots; a longer dotted word that merely contains
  // the start does not count.
  for (char c : token) dots += c == '.';
  return token.size() >= 24 && dots == 2;
}

bool is_bearer(std::string_view core) {
  static constexpr std::string_view word = "bearer";
  if (core.size() != word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    char c = core[k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

bool is_prefix_char(char c) { return c == '"' || c == '\'' || c == '(' || c == '<' || c == '[' || c == '{'; }
bool is_suffix_char(char c) {
  switch (c) {
    case '!':
    case '"':
    case '\'':
    case ')':
    case ',':
    case '.':
    case ':':
    case ';':
    case '>':
    case '?':
    case ']':
    case '}': return true;
    default: return false;
  }
}

// Pass 2: words: bearer tokens, e-mail addresses and secrets.
std::string redact_words(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // White space leaves this flag alone, while each word sets it anew, so it reaches exactly one
  // word ahead.
  bool after_bearer = false;
  std::size_t i = 0;
  while (i < s.size()) {
    auto [len, cp] = decode_at(s, i);
    if (is_white_space(cp)) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    std::size_t end = i + len;
    while (end < s.size()) {
      auto [l, c] = decode_at(s, end);
      if (is_white_space(c)) break;
      end += l;
    }
    std::string_view word = s.substr(i, end - i);
    i = end;

    std::size_t prefix_end = 0;
    while (prefix_end < word.size() && is_prefix_char(word[prefix_end])) ++prefix_end;
    std::size_t core_end = word.size();
    while (core_end > 0 && is_suffix_char(word[core_end - 1])) --core_end;
    // A word of closing marks alone, such as "...", gets an empty core, which matches nothing and
    // is copied through.
    if (core_end == 0) core_end = prefix_end;
    std::size_t core_begin = prefix_end;
    // Quotes count as both opening and closing marks, so the two trims can cross: for (" the
    // prefix ends at 2 and the core at 1. The whole word is then the core; the subtraction below
    // would otherwise wrap around.
    if (core_end < prefix_end) {
      core_begin = 0;
      core_end = word.size();
    }
    std::string_view core = word.substr(core_begin, core_end - core_begin);

    const char* placeholder = nullptr;
    // The bearer test goes first because such a token need not look like a secret; the minimum of
    // 8 bytes keeps plain phrases like "bearer of news" intact.
    if (after_bearer && core.size() >= 8) placeholder = "[token]";
    else if (looks_like_email(core)) placeholder = "[email]";
    else if (looks_like_secret(core)) placeholder = "[secret]";

    if (placeholder) {
      out.append(word.substr(0, core_begin));
      out.append(placeholder);
      out.append(word.substr(core_end));
      after_bearer = false;
    } else {
      out.append(word);
      after_bearer = is_bearer(core);
    }
  }
  return out;
}

// Pass 3: Vietnamese phone numbers, international or domestic.
std::string redact_phones(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    // A number may not begin inside a longer run of letters or digits; the input is consulted, not
    // the output, so a refused run is not tried again from its second digit.
    bool may_start = i == 0 || !is_ascii_alnum(s[i - 1]);
    std::string_view rest = s.substr(i);
    std::size_t collect_from = 0;
    std::size_t needed = 0;
    std::string digits;
    bool international = true;
    if (may_start) {
      if (rest.starts_with("(+84)")) {
        // The country code is already consumed here, so it is put in by hand to make the count
        // match the other international forms: 84 and nine digits are 11, a domestic 0 and nine
        // digits are 10.
        digits = "84";
        collect_from = i + 5;
        needed = 11;
      } else if (rest.starts_with("+84")) {
        collect_from = i + 1;
        needed = 11;
      } else if (rest.size() >= 3 && rest.starts_with("84") && is_leading_digit(rest[2])) {
        collect_from = i;
        needed = 11;
      } else if (rest.size() >= 2 && rest[0] == '0' && is_leading_digit(rest[1])) {
        collect_from = i;
        needed = 10;
        international = false;
      }
    }
    if (needed > 0) {
      std::size_t j = collect_from;
      std::size_t last_digit = std::string_view::npos;
      while (j < s.size() && digits.size() < needed) {
        char c = s[j];
        if (is_ascii_digit(c)) {
          digits.push_back(c);
          // Separators are skipped in any number, but only once a digit has been collected.
          last_digit = j;
        } else if ((c == ' ' || c == '-' || c == '.') && !digits.empty()) {
          // a separator inside the number
        } else {
          break;
        }
        ++j;
      }
      // The byte after the last digit must end the number: "09123456789" has a digit too many and
      // stays as it is.
      bool whole = digits.size() == needed && last_digit != std::string_view::npos &&
                   (last_digit + 1 == s.size() || !is_ascii_alnum(s[last_digit + 1]));
      // Checks the digit after the 84 or the 0, which the "+84" forms have not tested yet. "0912
      // 345 678" collects 0912345678, and its digit 1 is '9', so it is replaced.
      if (whole && is_leading_digit(digits[international ? 2 : 1])) {
        out.append("[phone]");
        i = last_digit + 1;
        continue;
      }
    }
    out.push_back(s[i]);
    ++i;
  }
  return out;
}

}  // namespace

std::string redact_text(std::string_view text) { return redact_phones(redact_words(redact_home_paths(text))); }

}  // namespace vellora
