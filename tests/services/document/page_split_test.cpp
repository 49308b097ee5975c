// A lesson cut into its first pages and the rest: each later page stands as
// a shell (every member in its place, arrays emptied), and putting the
// pages back over their shells gives the document's value exactly.
#include "services/document/page_split.h"

#include "services/document/packed_points.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace vellora;
using Json = nlohmann::ordered_json;

namespace {

std::string page(int n, const std::string& extra = "") {
  return R"({"id":"pg_)" + std::to_string(n) + R"(","name":"Trang )" + std::to_string(n) +
         R"(","width":1280,"height":820,"paper":"white","backgroundAsset":null,"strokes":[{"id":"s)" +
         std::to_string(n) + R"(","points":[1.5,2.25,0.5]}],"texts":[])" + extra + "}";
}

std::string pages(int count, int odd_at = -1, const std::string& odd = "") {
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += i == odd_at ? odd : page(i);
  }
  return out;
}

std::string lesson(const std::string& page_list, int active = 0, const std::string& before = "") {
  return R"({"schemaVersion":2,"id":"les_1",)" + before + R"("title":"T","mode":"paged","activePageIndex":)" +
         std::to_string(active) + R"(,"pages":[)" + page_list +
         R"(],"infiniteBoard":{"id":"inf","strokes":[]},"stemTools":{"ruler":null}})";
}

// The document a reader holds once every later page is put over its shell.
Json joined(const PageSplit& split) {
  Json first = Json::parse(split.first);
  Json rest = Json::parse(split.rest());
  EXPECT_EQ(rest.size(), split.later.size());
  for (std::size_t i = 0; i < split.later.size() && i < rest.size(); ++i) first["pages"][split.later[i]] = rest[i];
  return first;
}

}  // namespace

TEST(PageSplit, PagesPutBackGiveTheDocument) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::size_t> later;
  } cases[] = {
      {"leading pages whole", lesson(pages(5)), {2, 3, 4}},
      {"the page it opens on whole", lesson(pages(6), 4), {2, 3, 5}},
      {"opens past the end: on the last page", lesson(pages(5), 9), {2, 3}},
      {"opens on a negative index: on the first", lesson(pages(4), -1), {2, 3}},
      {"opens on a fraction of a page", R"({"activePageIndex":3.7,"pages":[)" + pages(5) + "]}", {2, 4}},
      {"brackets and quotes in texts",
       lesson(pages(4, 3, page(3, R"(,"slideContent":{"title":"a]}\"[{","paragraphs":["x\\","]"]})")), 0,
              R"("note":"pages\":[",)"),
       {2, 3}},
      {"white space as another writer leaves it",
       "{ \"id\" : \"les_1\" ,\n \"pages\" : [ " + page(0) + " ,\n " + page(1) + " , " + page(2) +
           " ] ,\n \"x\" : 1 }\n",
       {2}},
      {"a page that is not an object stays whole", lesson(pages(4, 2, "null")), {3}},
      {"nested arrays inside a page", lesson(pages(3, 2, R"({"id":"pg_2","graphs":[[1,[2,[3]]],{"a":[]}]})")), {2}},
      {"a name given twice: the last counts",
       R"({"activePageIndex":3,"pages":[1],"activePageIndex":2,"pages":[)" + pages(4) + "]}",
       {3}},
  };
  for (const auto& c : cases) {
    auto split = split_pages(c.text, 2);
    ASSERT_TRUE(split) << c.name;
    EXPECT_EQ(split->later, c.later) << c.name;
    EXPECT_EQ(joined(*split), Json::parse(c.text)) << c.name;
    EXPECT_EQ(joined(*split).dump(), Json::parse(c.text).dump()) << c.name;
    // Its count of the rest's nesting is the one packing goes by.
    for (std::size_t depth = 1; depth <= 8; ++depth) {
      EXPECT_EQ(split->rest_depth <= depth, packs(split->rest(), depth)) << c.name << " within " << depth;
    }
    // Each shell: the page's members in their order, arrays empty, the rest as they were.
    Json first = Json::parse(split->first);
    Json whole = Json::parse(c.text);
    for (std::size_t i : split->later) {
      const Json& shell = first["pages"][i];
      const Json& full = whole["pages"][i];
      ASSERT_EQ(shell.size(), full.size()) << c.name << " page " << i;
      for (auto s = shell.begin(), f = full.begin(); s != shell.end(); ++s, ++f) {
        EXPECT_EQ(s.key(), f.key()) << c.name;
        EXPECT_EQ(s.value(), f.value().is_array() ? Json::array() : f.value()) << c.name << " " << s.key();
      }
    }
  }
}

TEST(PageSplit, LeavesWholeWhatItCannotCut) {
  struct Case {
    std::string name;
    std::string text;
  } cases[] = {
      {"no page left for later", lesson(pages(2))},
      {"no pages", lesson("")},
      {"pages not an array", R"({"pages":{"a":1}})"},
      {"not an object", "[" + page(0) + "]"},
      {"cut short", lesson(pages(4)).substr(0, 300)},
      {"a string never closed", R"({"pages":[{},{},{"id":"pg_2,"x":[]}]})"},
      {"text after the object", lesson(pages(4)) + "{}"},
      // Its brackets would go uncounted, and the rest would not balance.
      {"a bare value holding a bracket", R"({"pages":[{},{},{"x":a{}],"y":1})"},
  };
  for (const auto& c : cases) EXPECT_FALSE(split_pages(c.text, 2)) << c.name;
}
