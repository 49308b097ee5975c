#include <gtest/gtest.h>

#include "services/document/canonical_json.h"
#include "services/document/lesson_document.h"
#include "services/document/lesson_reader.h"
#include "util/json_events.h"

#include <new>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

using namespace vellora;

namespace {

constexpr std::string_view kLead = "{\"json\":";

struct Read {
  std::string text;
  std::string facts;
};

// Every fact a scan gives, errors included, as one text to compare.
std::string facts_of(const LessonScan& scan) {
  auto status = [](const Status& st) {
    return st ? std::string("ok") : std::string(error_code_name(st.error().code)) + " " + st.error().message;
  };
  auto opt = [](const std::optional<std::string>& s) { return s ? "'" + *s + "'" : std::string("none"); };
  auto version = scan.schema_version();
  std::ostringstream out;
  out << "version " << (version ? std::to_string(*version) : std::string(error_code_name(version.error().code)))
      << " | v2 " << status(scan.validate_v2()) << " | id " << opt(scan.id()) << " | title " << opt(scan.title())
      << " | mode " << opt(scan.mode()) << " | paper " << opt(scan.first_page_paper()) << " | pages "
      << scan.page_count() << " | strokes " << scan.stroke_count() << " | updated " << scan.updated_at_ms()
      << " | search '" << scan.search_text() << "' | usable " << scan.usable_for("les_a") << " | deepest "
      << scan.deepest_level();
  return out.str();
}

// The event reader's road: the reference every quick read must equal.
std::optional<Read> by_events(std::string_view text, CanonicalTextForm form) {
  CanonicalJsonWriter writer(text.size(), form, form == CanonicalTextForm::Quoted ? kLead : "");
  LessonScan scan;
  TeeSink tee(writer, scan);
  if (!parse_json_events(text, tee, NumberValues::Exact)) return std::nullopt;
  return Read{writer.take(), facts_of(scan)};
}

std::optional<Read> quickly(std::string_view text, CanonicalTextForm form, const PagesApartSizes& sizes = {}) {
  CanonicalJsonWriter writer(text.size(), form, form == CanonicalTextForm::Quoted ? kLead : "");
  LessonScan scan;
  if (!read_lesson_text(text, writer, scan, sizes)) return std::nullopt;
  return Read{writer.take(), facts_of(scan)};
}

// Every page its own run, read apart whatever the text's size.
const PagesApartSizes kEveryPageApart{.from_text_bytes = 0, .run_bytes = 1};
const PagesApartSizes kPairsApart{.from_text_bytes = 0, .run_bytes = 40};

bool has_escaped_surrogate(std::string_view text) {
  for (std::size_t i = 0; i + 3 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[i + 3]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> scanned_quickly(std::string_view text) {
  LessonScan scan;
  if (!read_lesson_scan(text, scan)) return std::nullopt;
  return facts_of(scan);
}

// The quick reader takes exactly the texts the event reader takes, bar
// escaped surrogates it leaves to it, and gives the same text and facts in
// both forms, read whole or with its pages apart; reading the scan alone,
// the same facts. A save's check, which reads the scan alone and falls
// back on the event reader, takes the same texts with the same facts.
void expect_as_by_events(std::string_view text) {
  {
    auto reference = by_events(text, CanonicalTextForm::Plain);
    if (auto facts = scanned_quickly(text)) {
      ASSERT_TRUE(reference) << "scan accepted what is no JSON: " << text;
      EXPECT_EQ(*facts, reference->facts) << text;
    } else {
      EXPECT_TRUE(!reference || has_escaped_surrogate(text)) << "scan declined: " << text;
    }
    LessonScan checked;
    ASSERT_EQ(scan_lesson_text(text, checked), reference.has_value()) << text;
    if (reference) EXPECT_EQ(facts_of(checked), reference->facts) << text;
  }
  for (auto form : {CanonicalTextForm::Plain, CanonicalTextForm::Quoted}) {
    auto reference = by_events(text, form);
    for (const auto& sizes : {PagesApartSizes{}, kEveryPageApart, kPairsApart}) {
      auto read = quickly(text, form, sizes);
      if (!read) {
        EXPECT_TRUE(!reference || has_escaped_surrogate(text)) << "declined: " << text;
        continue;
      }
      ASSERT_TRUE(reference) << "accepted what is no JSON: " << text;
      EXPECT_EQ(read->text, reference->text) << text;
      EXPECT_EQ(read->facts, reference->facts) << text;
    }
  }
}

// Random texts of every value kind, spelled as a page or a teacher's file
// might, with white space, duplicate and unsorted names, escapes and numbers
// in every form.
class TextMaker {
 public:
  // `faults`: in how many of 1,000 numbers and string pieces a fault is
  // planted.
  TextMaker(unsigned seed, int faults) : rng_(seed), faults_(faults) {}

  std::string lesson() {
    std::string out = space() + "{" + space() + R"("pages")" + space() + ":" + space() + "[";
    int pages = pick(0, 4);
    for (int p = 0; p < pages; ++p) {
      if (p > 0) out += space() + "," + space();
      out += page(p);
    }
    out += "]";
    const char* tops[] = {R"("schemaVersion":2)",
                          R"("id":"les_a")",
                          R"("title":"Bài \"5\"")",
                          R"("mode":"paged")",
                          R"("updatedAtMs":17)",
                          R"("infiniteBoard":)",
                          R"("classroom":{"picker":{"students":[]}})",
                          R"("version":1)",
                          R"("pages":[])"};
    int extra = pick(0, 8);
    for (int i = 0; i < extra; ++i) {
      std::string member = tops[pick(0, 8)];
      if (member.ends_with(':')) member += page(9);
      out += "," + space() + member;
    }
    return out + space() + "}" + space();
  }

  std::string page(int index) {
    std::string out = "{";
    std::vector<std::string> members = {R"("id":"pg_)" + std::to_string(index) + "\"",
                                        R"("paper":"grid")",
                                        R"("name":"Trang\n)" + std::to_string(index) + "\"",
                                        R"("texts":[{"text":"ghi chú","x":1}])",
                                        R"("beautifiedItems":[{"text":"đẹp"}])",
                                        R"("slideContent":{"title":"slide"})",
                                        R"("img":"data:image/png;base64,AAAA")",
                                        R"("label":"data:x;base64,AA")"};
    std::shuffle(members.begin(), members.end(), rng_);
    members.resize(static_cast<std::size_t>(pick(0, static_cast<int>(members.size()))));
    members.push_back(R"("strokes":)" + value(3));
    if (pick(0, 3) == 0) members.push_back(R"("strokes":[{"points":)" + value(2) + "}]");
    for (std::size_t i = 0; i < members.size(); ++i) out += (i ? "," : "") + space() + members[i] + space();
    return out + "}";
  }

  std::string value(int depth) {
    switch (pick(depth > 0 ? 0 : 2, 9)) {
      case 0: {
        std::string out = "[" + space();
        int n = pick(0, 6);
        for (int i = 0; i < n; ++i) out += (i ? "," + space() : "") + value(depth - 1) + space();
        return out + "]";
      }
      case 1: {
        std::string out = "{" + space();
        int n = pick(0, 4);
        for (int i = 0; i < n; ++i) {
          out += (i ? "," + space() : "") + string() + space() + ":" + space() + value(depth - 1) + space();
        }
        return out + "}";
      }
      case 2: return string();
      case 3: return std::string(pick(0, 2) == 0 ? "true" : pick(0, 1) ? "false" : "null");
      default: return number();
    }
  }

  std::string number() {
    static const char* forms[] = {"0",
                                  "-0",
                                  "-0.0",
                                  "0.00",
                                  "12.50",
                                  "1e2",
                                  "1E-7",
                                  "2.5e+3",
                                  "-17",
                                  "123.456",
                                  "0.0001",
                                  "1e-400",
                                  "5e-324",
                                  "9007199254740993",
                                  "18446744073709551616",
                                  "-9223372036854775808",
                                  "123456789012345678",
                                  "1234567890123456789.5",
                                  "4.35",
                                  "1.7976931348623157e308",
                                  "0.1000000000000000055511151231257827"};
    static const char* faults[] = {"1e400", "01", "1.", "-", ".5", "+1", "1.5.2", "1e", "--1", "0x1"};
    if (fault()) return faults[pick(0, sizeof faults / sizeof *faults - 1)];
    if (pick(0, 3) > 0) {
      // A point of a stroke, as the page or a %.2f writer spells it.
      char buf[40];
      std::uniform_real_distribution<double> d(-50, 1300);
      const char* f[] = {"%.2f", "%.3f", "%.17g", "%.0f", "%.1f"};
      std::snprintf(buf, sizeof buf, f[pick(0, 4)], d(rng_));
      return buf;
    }
    return forms[pick(0, sizeof forms / sizeof *forms - 1)];
  }

  std::string string() {
    static const char* pieces[] = {"a", "id", "strokes", "pages", "text", "\\\"", "\\\\", "\\/", "\\n", "\\u00e9",
                                   "\\u0000", "\\u20AC", "é", "😀", "\\t", "\x7f", "name", "data:a;base64,",
                                   // Left to the event reader: only in texts with faults.
                                   "\\ud83d\\ude00", "\\udc00"};
    int last = static_cast<int>(sizeof pieces / sizeof *pieces) - (faults_ > 0 ? 1 : 3);
    static const char* faults[] = {"\\x", "\x01", "\xff", "\\u12", "\xed\xa0\x80", "\n"};
    std::string out = "\"";
    int n = pick(0, 4);
    for (int i = 0; i < n; ++i) {
      out += fault() ? faults[pick(0, sizeof faults / sizeof *faults - 1)] : pieces[pick(0, last)];
    }
    return out + "\"";
  }

  std::string space() {
    static const char* spaces[] = {"", "", "", "", " ", "\n", "\r\n\t "};
    return spaces[pick(0, 6)];
  }

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

 private:
  bool fault() { return pick(0, 999) < faults_; }
  std::mt19937 rng_;
  int faults_;
};

}  // namespace

TEST(LessonReader, ReadsAsTheEventReaderDoesTextsOfEveryKind) {
  std::vector<std::string> texts = {
      R"({"schemaVersion":2,"id":"les_a","pages":[{"id":"p","strokes":[]}]})",
      R"({"pages":[{"id":"p1","strokes":[1,2],"name":"A","paper":"grid"},{"id":"p2","strokes":[],"name":"B"}],)"
      R"("pages":[{"id":"p3","strokes":[{}],"paper":"dots"}],"id":"les_a","schemaVersion":2})",
      R"({"pages":[{"strokes":[]},7,{"id":"x","strokes":[],"img":"data:a;base64,AA"}],"id":"les_a"})",
      R"({"pages":[{"id":"a","strokes":[]}],"pages":{},"id":"les_a","schemaVersion":2})",
      R"({"pages":[ {"id":"a","strokes":[]} , {"id":"b","strokes":[]} ] ,"id":"les_a"})",
      R"({"pages":[{"id":"a","strokes":[0.50,1e2,-0,-0.0,123456789012345678,1.5e-7,0.00001,4.350]}]})",
      R"({"infiniteBoard":{"id":"b","strokes":[[]],"texts":[{"text":"x"}]},"pages":[{"id":"a","strokes":[]}]})",
      R"({"classroom":{"picker":{"students":["An"]}},"pages":[{"id":"a","strokes":[]}],"schemaVersion":2,"id":"les_a"})",
      R"({"pages":[{"id":"a\u0000b","strokes":[],"name":"tên\ttrang"},{"name":"\u00e9\u20ac\/","id":"c","strokes":[]}]})",
      R"({"pages":[{"id":"a","strokes":[],"name":"\ud83d\ude00"}]})",
      // "-0" is the integer zero, a version that reads; -1 is none.
      R"({"schemaVersion":-0,"version":2,"updatedAtMs":-0,"pages":[]})",
      R"({"schemaVersion":-1,"version":2,"updatedAtMs":-17,"pages":[]})",
      "[1,2,[3,[4,{\"a\":[5]}]]]",
      "\"top\"",
      "  12.50  ",
      "true",
      // Not JSON, each fault in a page of its own, or between pages.
      R"({"pages":[{"id":"a","strokes":[]},{"id":"b","strokes":[01]}]})",
      R"({"pages":[{"id":"a","strokes":[]},{"id":"b","strokes":[]},]})",
      R"({"pages":[{"id":"a","strokes":[]},,{"id":"b"}]})",
      R"({"pages":[{"id":"a","strokes":[]} {"id":"b"}]})",
      R"({"pages":[{"id":"a","strokes":[}],{"id":"b"}]})",
      R"({"pages":[{"id":"a","strokes":[]},{"id":"b","strokes":"\x"}]})",
      R"({"pages":[{"id":"a","strokes":[]},{"id":"b]"})",
      R"({"pages":[{"id":"a","strokes":[]},{"id":"b","strokes":[]}})",
      R"({"pages":[{"id":"a","strokes":[]},{"id":"b","strokes":[]}]} x)",
      R"({"pages":[{"id":"a","strokes":[]},{"id":"b","strokes":[1e999]}]})",
      R"({"pages":[{"id":"a","strokes":[]},{"id":"b","strokes":[tru]}]})",
      "{\"pages\":[{\"id\":\"a\",\"strokes\":[]},{\"id\":\"b\x01\"}]}",
      "{\"pages\":[{\"id\":\"a\",\"strokes\":[]},{\"id\":\"\xc3\"}]}",
      "{\"pages\":[{\"id\":\"a\",\"strokes\":[]},{\"id\":\"\xed\xa0\x80\"}]}",
      std::string("{\"pages\":[1,\0]}", 15),
      "",
      " ",
      "{",
      "[",
      "]",
      "nul",
      "-",
      "\"abc",
  };
  for (const auto& text : texts) expect_as_by_events(text);
}

// Numbers of a stroke's points, which the reader copies as their text when
// they already are the written form, in every form next to that one, at
// the start, middle and end of a run, and where fewer than eight bytes of
// the text follow them.
TEST(LessonReader, ReadsPointNumbersOfEveryFormAsTheEventReaderDoes) {
  const std::vector<std::string> numbers = {
      // Copied as they stand, or with the zeros that end them dropped.
      "0", "7", "-7", "1234567", "-123456", "0.5", "-0.5", "1279.99", "-0.25", "0.125", "0.567", "812.345", "0.001",
      "1.50", "0.560", "12.500", "3.1000", "0.1000", "-2.50",
      // Too near the middle between two doubles for the writer's margin:
      // converted rather than copied.
      "0.043", "0.203", "0.5630", "-0.686", "12.117", "800.036", "0.7011",
      // Read in full: their form, or a fault.
      "-0", "-0.0", "0.0", "1.0", "2.000", "0.0001", "0.1234", "12345678", "1234.567", "-1234.56", "1e5", "1.5E3",
      "2.5e+3", "01", "-01.5", "1.", ".5", "-.5", "-", "1-2", "1.2.3", "--1", "+1", "0x1", "1.5+", "00.5"};
  const std::vector<std::pair<std::string, std::string>> places = {{"[", "]"},      {"[1,", ",2.25]"}, {"[", ",-3]"},
                                                                   {"[0.75,", "]"}, {"[", " ,1]"},     {"[", "]é"}};
  for (const auto& number : numbers) {
    for (const auto& [before, after] : places) {
      std::string points = before + number + after;
      expect_as_by_events(R"({"pages":[{"id":"a","strokes":[{"id":"s","points":)" + points + "}]}]," +
                          R"("id":"les_a","schemaVersion":2})");
      // The array at the very end of the text.
      expect_as_by_events(R"({"pages":[{"strokes":[{"points":)" + points);
      expect_as_by_events(points);
    }
  }
  // Every decimal from 0.001 to 2 with three digits after the point, as
  // pressures are written, and with two, as positions are.
  for (int step : {1, 10}) {
    std::string points;
    char buf[16];
    for (int i = 1; i <= 2000; i += step) {
      std::snprintf(buf, sizeof buf, step == 1 ? "%d.%03d" : "%d.%02d", i / 1000, step == 1 ? i % 1000 : i % 1000 / 10);
      points += (points.empty() ? "[" : ",") + std::string(buf);
    }
    expect_as_by_events(R"({"pages":[{"strokes":[{"points":)" + points + "]}]}]}");
  }
}

TEST(LessonReader, ReadsAsTheEventReaderDoesRandomAndDamagedTexts) {
  TextMaker maker(20261214, 3);
  for (int i = 0; i < 3000; ++i) {
    std::string text = maker.lesson();
    expect_as_by_events(text);
    // The same text with a byte changed, dropped or doubled.
    for (int j = 0; j < 2 && !text.empty(); ++j) {
      std::string damaged = text;
      auto at = static_cast<std::size_t>(maker.pick(0, static_cast<int>(damaged.size()) - 1));
      switch (maker.pick(0, 2)) {
        case 0: damaged[at] = "{}[],:\"\\0.-e \x01\xc3"[maker.pick(0, 15)]; break;
        case 1: damaged.erase(at, 1); break;
        default: damaged.insert(at, 1, damaged[at]);
      }
      expect_as_by_events(damaged);
    }
    if (HasFailure()) break;
  }
}

TEST(LessonReader, TakesTheAppsOwnTextsWholeAndLeavesOnlyEscapedSurrogates) {
  TextMaker maker(7, 0);
  for (int i = 0; i < 300; ++i) {
    std::string text = maker.lesson();
    if (!by_events(text, CanonicalTextForm::Plain) || has_escaped_surrogate(text)) continue;
    EXPECT_TRUE(quickly(text, CanonicalTextForm::Quoted)) << text;
    EXPECT_TRUE(scanned_quickly(text)) << text;
  }
  // A lone surrogate escape is declined, and read by the event reader.
  EXPECT_FALSE(quickly(R"({"a":"\udc00"})", CanonicalTextForm::Plain));
  EXPECT_FALSE(quickly(R"({"a":"\ud83d\ude00"})", CanonicalTextForm::Plain));
  EXPECT_FALSE(scanned_quickly(R"({"a":"\udc00"})"));
}

// A document of many pages read apart on several threads, as a large open
// is, against the event reader.
TEST(LessonReader, ManyPagesReadApartJoinInTheirOrder) {
  TextMaker maker(42, 0);
  std::string text = R"({"schemaVersion":2,"id":"les_a","pages":[)";
  for (int p = 0; p < 400; ++p) text += (p ? "," : "") + maker.page(p);
  text += "]}";
  for (auto run_bytes : {std::size_t{1}, std::size_t{300}, std::size_t{5000}, text.size()}) {
    auto read = quickly(text, CanonicalTextForm::Quoted, {.from_text_bytes = 0, .run_bytes = run_bytes});
    auto reference = by_events(text, CanonicalTextForm::Quoted);
    ASSERT_TRUE(read && reference) << run_bytes;
    EXPECT_EQ(read->text, reference->text) << run_bytes;
    EXPECT_EQ(read->facts, reference->facts) << run_bytes;
    // A fault in the last page fails the whole read.
    std::string damaged = text;
    damaged.insert(damaged.size() - 3, "]");
    EXPECT_FALSE(quickly(damaged, CanonicalTextForm::Quoted, {.from_text_bytes = 0, .run_bytes = run_bytes}));
  }
}

// A read apart whose helper threads cannot start, or whose runs throw on
// whichever thread reads them, ends on the calling thread: with the whole
// read when helpers are missing, with the exception when a run throws;
// never with a thread left running or unjoined.
TEST(LessonReader, ReadApartOwnsItsThreadsOnEveryWayOut) {
  TextMaker maker(42, 0);
  std::string text = R"({"schemaVersion":2,"id":"les_a","pages":[)";
  for (int p = 0; p < 200; ++p) text += (p ? "," : "") + maker.page(p);
  text += "]}";
  auto reference = by_events(text, CanonicalTextForm::Plain);
  ASSERT_TRUE(reference);
  const PagesApartSizes apart{.from_text_bytes = 0, .run_bytes = 1};
  auto no_thread = [](std::size_t) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  struct Case {
    std::string what;
    PagesApartSeams seams;
    std::optional<std::string> thrown;  // none: the read is whole
  };
  const std::vector<Case> cases = {
      {"no helper starts", {.starting_helper = no_thread}, std::nullopt},
      {"only the first helper starts",
       {.starting_helper =
            [&](std::size_t started) {
              if (started > 0) no_thread(started);
            }},
       std::nullopt},
      {"the second helper has no memory to start",
       {.starting_helper =
            [](std::size_t started) {
              if (started == 1) throw std::bad_alloc();
            }},
       std::nullopt},
      {"the first run throws",
       {.before_run =
            [](std::size_t run) {
              if (run == 0) throw std::runtime_error("run 0");
            }},
       "run 0"},
      {"a middle run throws",
       {.before_run =
            [](std::size_t run) {
              if (run == 100) throw std::runtime_error("run 100");
            }},
       "run 100"},
      {"every run throws", {.before_run = [](std::size_t) { throw std::runtime_error("every run"); }}, "every run"},
      {"a run throws and no helper starts",
       {.starting_helper = no_thread,
        .before_run =
            [](std::size_t run) {
              if (run == 7) throw std::runtime_error("run 7");
            }},
       "run 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CanonicalJsonWriter writer(text.size());
    LessonScan scan;
    if (!c.thrown) {
      ASSERT_TRUE(read_lesson_text(text, writer, scan, apart, c.seams));
      EXPECT_EQ(writer.take(), reference->text);
      EXPECT_EQ(facts_of(scan), reference->facts);
      continue;
    }
    try {
      read_lesson_text(text, writer, scan, apart, c.seams);
      ADD_FAILURE() << "read without the run's exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), *c.thrown);
    }
  }
}
