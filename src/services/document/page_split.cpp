#include "services/document/page_split.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "services/document/json_text.h"
#include "util/read_file.h"

namespace vellora {

namespace {

using json_text::is_space;
using json_text::past_string;
using json_text::skip_space;

// The index just past the value that starts at `i` (no space before it), or
// npos. Containers are matched by counting brackets outside strings, without
// recursion, so no depth of nesting reaches the thread's stack.
std::size_t past_value(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  char c = s[i];
  if (c == '"') return past_string(s, i);
  if (c != '[' && c != '{') {
    std::size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != ']' && s[i] != '}' && !is_space(s[i])) ++i;
    return i > start ? i : std::string_view::npos;
  }
  std::size_t depth = 0;
  while (i < s.size()) {
    c = s[i];
    if (c == '"') {
      i = past_string(s, i);
      if (i == std::string_view::npos) return i;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return std::string_view::npos;
}

struct Member {
  std::string_view key;   // with its quotes
  std::size_t value_at;   // where the value starts
  std::size_t value_end;  // just past it
};

// The members of the object that opens at `open`, in order; false when the
// text there is not plainly one object.
bool object_members(std::string_view s, std::size_t open, std::vector<Member>& out, std::size_t& end) {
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
    std::size_t value_end = past_value(s, at);
    if (value_end == std::string_view::npos) return false;
    out.push_back({s.substr(i, key_end - i), at, value_end});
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

// The page as a shell: each member kept, each array value emptied. A page
// that is not plainly an object stays whole.
std::optional<std::string> shell_of(std::string_view page) {
  std::vector<Member> members;
  std::size_t end = 0;
  if (page.empty() || page[0] != '{' || !object_members(page, 0, members, end) || end != page.size())
    return std::nullopt;
  std::string shell = "{";
  for (const auto& m : members) {
    if (shell.size() > 1) shell += ',';
    shell += m.key;
    shell += ':';
    if (page[m.value_at] == '[') {
      shell += "[]";
    } else {
      shell += page.substr(m.value_at, m.value_end - m.value_at);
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
  std::size_t end = 0;
  if (!object_members(document, open, members, end) || skip_space(document, end) != document.size())
    return std::nullopt;
  const Member* pages = nullptr;
  std::optional<std::size_t> active;  // none: the page opens on the first page
  for (const auto& m : members) {     // a name given twice: the last one counts, as a parser reads it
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

  PageSplit split;
  split.first.reserve(document.size() / 8 + 256);
  split.first.append(document.substr(0, pages->value_at));
  split.first += '[';
  // The later pages are most of a long notebook: grown page by page, the
  // text would be copied over and over into ever larger fresh buffers.
  reserve_large(split.rest, pages->value_end - pages->value_at + 2);
  split.rest.push_back('[');
  std::string_view list = document.substr(0, pages->value_end);
  std::size_t i = skip_space(list, pages->value_at + 1);
  // The last page, where it went as a shell: where its shell starts in
  // `first` and where its text starts in `rest` (before its comma).
  std::string_view last_page;
  std::size_t last_shell_at = 0, last_rest_at = 0;
  std::size_t count = 0;
  for (; i < list.size() && list[i] != ']'; ++count) {
    std::size_t page_end = past_value(list, i);
    if (page_end == std::string_view::npos) return std::nullopt;
    std::string_view page = list.substr(i, page_end - i);
    if (count > 0) split.first += ',';
    std::optional<std::string> shell;
    if (count >= leading && count != active) shell = shell_of(page);
    last_page = {};
    if (shell) {
      last_page = page;
      last_shell_at = split.first.size();
      last_rest_at = split.rest.size();
      split.first += *shell;
      if (!split.later.empty()) split.rest += ',';
      split.rest += page;
      split.later.push_back(count);
    } else {
      split.first += page;
    }
    i = skip_space(list, page_end);
    if (i < list.size() && list[i] == ',') i = skip_space(list, i + 1);
  }
  // Opening past the end, the page shows its last page: that one goes whole.
  if (active && *active >= count && !last_page.empty()) {
    split.first.resize(last_shell_at);
    split.first += last_page;
    split.rest.resize(last_rest_at);
    split.later.pop_back();
  }
  if (split.later.empty()) return std::nullopt;
  split.first += ']';
  split.first.append(document.substr(pages->value_end));
  split.rest += ']';
  return split;
}

}  // namespace vellora
