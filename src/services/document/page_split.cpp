#include "services/document/page_split.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "services/document/json_text.h"
#include "util/read_file.h"

namespace vellora {

namespace {

using json_text::is_space;
using json_text::next_quote_or_bracket;
using json_text::past_string;
using json_text::skip_space;

// The index just past the value that starts at `i` (no space before it), or
// npos; `deepest` rises to the value's depth of nesting where that is more
// (each bracket outside strings a level, as packing counts them). Containers
// are matched by counting brackets outside strings, without recursion, so no
// depth of nesting reaches the thread's stack. A bare value ends at anything
// that could open or close one, so every bracket is counted.
std::size_t past_value(std::string_view s, std::size_t i, std::size_t& deepest) {
  if (i >= s.size()) return std::string_view::npos;
  char c = s[i];
  if (c == '"') return past_string(s, i);
  if (c != '[' && c != '{') {
    std::size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != ']' && s[i] != '}' && s[i] != '[' && s[i] != '{' && s[i] != '"' &&
           !is_space(s[i]))
      ++i;
    return i > start ? i : std::string_view::npos;
  }
  std::size_t depth = 0;
  while ((i = next_quote_or_bracket(s, i)) < s.size()) {
    c = s[i];
    if (c == '"') {
      i = past_string(s, i);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (--depth == 0) {
      return i + 1;
    }
    ++i;
  }
  return std::string_view::npos;
}

std::size_t past_value(std::string_view s, std::size_t i) {
  std::size_t deepest = 0;
  return past_value(s, i, deepest);
}

struct Member {
  std::string_view key;   // with its quotes
  std::size_t value_at;   // where the value starts
  std::size_t value_end;  // just past it
};

// The members of the object that opens at `open`, in order; false when the
// text there is not plainly one object. `past(key, at)` finds where each
// value ends (npos when it cannot).
template <class Past>
bool object_members(std::string_view s, std::size_t open, std::vector<Member>& out, std::size_t& end, Past past) {
  out.clear();
  std::size_t i = skip_space(s, open + 1);
  if (i < s.size() && s[i] == '}') {
    end = i + 1;
    return true;
  }
  while (i < s.size()) {
    if (s[i] != '"') return false;
    std::size_t key_end = past_string(s, i);
    if (key_end == std::string_view::npos) return false;
    std::size_t colon = skip_space(s, key_end);
    if (colon >= s.size() || s[colon] != ':') return false;
    std::size_t at = skip_space(s, colon + 1);
    std::string_view key = s.substr(i, key_end - i);
    std::size_t value_end = past(key, at);
    if (value_end == std::string_view::npos) return false;
    out.push_back({key, at, value_end});
    i = skip_space(s, value_end);
    if (i >= s.size()) return false;
    if (s[i] == '}') {
      end = i + 1;
      return true;
    }
    if (s[i] != ',') return false;
    i = skip_space(s, i + 1);
  }
  return false;
}

// One page of the list: its text and, where it is plainly one object, its
// members, which its shell keeps (offsets into the page's text).
struct PageText {
  std::string_view text;
  bool object = false;
  std::vector<Member> members;
  std::size_t depth = 0;  // its deepest nesting, the page itself 1
};

// The pages of the array that opens at `open`, each read once: where it
// ends and what its shell would keep. The lesson's text is megabytes, and
// the first part waits for this reading. False where the list is not
// plainly values between commas.
bool read_pages(std::string_view s, std::size_t open, std::vector<PageText>& pages, std::size_t& end) {
  pages.clear();
  std::size_t i = skip_space(s, open + 1);
  while (i < s.size() && s[i] != ']') {
    PageText page;
    std::size_t page_end = 0;
    if (s[i] == '{') {
      std::string_view text = s.substr(i);
      std::size_t deepest = 0;
      page.object = object_members(text, 0, page.members, page_end,
                                   [&](std::string_view, std::size_t at) { return past_value(text, at, deepest); });
      if (page.object) page_end += i;
      page.depth = deepest + 1;
    }
    if (!page.object) {
      page.members.clear();
      page.depth = 0;
      page_end = past_value(s, i, page.depth);
      if (page_end == std::string_view::npos) return false;
    }
    page.text = s.substr(i, page_end - i);
    pages.push_back(std::move(page));
    i = skip_space(s, page_end);
    if (i < s.size() && s[i] == ',') i = skip_space(s, i + 1);
  }
  if (i >= s.size()) return false;
  end = i + 1;
  return true;
}

// The page as a shell: each member kept, each array value emptied.
std::string shell_of(const PageText& page) {
  std::string shell = "{";
  for (const auto& m : page.members) {
    if (shell.size() > 1) shell += ',';
    shell += m.key;
    shell += ':';
    if (page.text[m.value_at] == '[') {
      shell += "[]";
    } else {
      shell += page.text.substr(m.value_at, m.value_end - m.value_at);
    }
  }
  shell += '}';
  return shell;
}

}  // namespace

std::optional<PageSplit> split_pages(std::string_view document, std::size_t leading) {
  std::size_t open = skip_space(document, 0);
  if (open >= document.size() || document[open] != '{') return std::nullopt;
  std::vector<Member> members;
  std::vector<PageText> list;
  std::size_t end = 0;
  // The pages are read while the document's members are (a name given
  // twice: the last one counts, as a parser reads it).
  auto past = [&](std::string_view key, std::size_t at) {
    if (key != "\"pages\"" || document[at] != '[') return past_value(document, at);
    std::size_t list_end = 0;
    return read_pages(document, at, list, list_end) ? list_end : std::string_view::npos;
  };
  if (!object_members(document, open, members, end, past) || skip_space(document, end) != document.size())
    return std::nullopt;
  const Member* pages = nullptr;
  std::optional<std::size_t> active;  // none: the page opens on the first page
  for (const auto& m : members) {
    if (m.key == "\"pages\"") pages = &m;
    if (m.key == "\"activePageIndex\"") {
      // Read as the page reads it: the number cut to a whole one, below 0 as
      // 0, past the end as the last page (settled once the pages are counted).
      std::string_view text = document.substr(m.value_at, m.value_end - m.value_at);
      double n = 0;
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      bool number = ec == std::errc{} && ptr == text.data() + text.size() && std::isfinite(n);
      active = number ? static_cast<std::size_t>(std::max(0.0, std::min(std::trunc(n), 1e15))) : 0;
    }
  }
  if (!pages || document[pages->value_at] != '[') return std::nullopt;
  // Opening past the end, the page shows its last page: that one goes whole.
  std::size_t count = list.size();
  if (active && *active >= count && count > 0) active = count - 1;

  PageSplit split;
  split.first.reserve(document.size() / 8 + 256);
  split.first.append(document.substr(0, pages->value_at));
  split.first += '[';
  for (std::size_t n = 0; n < count; ++n) {
    if (n >= leading && n != active && list[n].object) {
      split.later.push_back(n);
      split.later_texts.push_back(list[n].text);
      split.rest_depth = std::max(split.rest_depth, list[n].depth + 1);
    }
  }
  if (split.later.empty()) return std::nullopt;
  std::size_t next_later = 0;
  for (std::size_t n = 0; n < count; ++n) {
    if (n > 0) split.first += ',';
    if (next_later < split.later.size() && split.later[next_later] == n) {
      split.first += shell_of(list[n]);
      ++next_later;
    } else {
      split.first += list[n].text;
    }
  }
  split.first += ']';
  split.first.append(document.substr(pages->value_end));
  return split;
}

std::string PageSplit::rest() const {
  std::size_t size = 2;
  for (auto text : later_texts) size += text.size() + 1;
  std::string out;
  reserve_large(out, size);
  out += '[';
  for (std::size_t i = 0; i < later_texts.size(); ++i) {
    if (i > 0) out += ',';
    out += later_texts[i];
  }
  out += ']';
  return out;
}

}  // namespace vellora
