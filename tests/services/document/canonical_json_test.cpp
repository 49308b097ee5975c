#include <gtest/gtest.h>

#include "services/document/canonical_json.h"
#include "util/json_events.h"
#include "util/json_numbers.h"
#include "util/text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

using namespace vellora;

namespace {

// Counts nothing; only whether the text is accepted matters.
class KindScan final : public JsonSink {
 public:
  void null_value() override {}
  void boolean(bool) override {}
  void unsigned_integer(std::uint64_t) override {}
  void negative_integer(std::int64_t) override {}
  void floating(double) override {}
  void string(std::string_view) override {}
  void key(std::string_view) override {}
  void start_object() override {}
  void end_object() override {}
  void start_array() override {}
  void end_array() override {}
};

std::optional<std::string> canonical(std::string_view text) {
  CanonicalJsonWriter writer;
  if (!parse_json_events(text, writer, NumberValues::Exact)) return std::nullopt;
  return writer.take();
}

}  // namespace

TEST(CanonicalJson, SortsMembersAndNormalisesNumbers) {
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {R"({"b":1,"a":[2.50,1e2,-3,0.1],"c":{"z":null,"y":true}})",
       R"({"a":[2.5,100.0,-3,0.1],"b":1,"c":{"y":true,"z":null}})"},
      {R"({"k":1,"k":2,"a":0})", R"({"a":0,"k":2})"},
      {R"({"pages":[{"strokes":[],"id":"p"}],"id":"x","zz":{"b":{"d":1,"c":2},"a":"\u00e9\n\"\u0001"}})",
       R"({"id":"x","pages":[{"id":"p","strokes":[]}],"zz":{"a":"é\n\"\u0001","b":{"c":2,"d":1}}})"},
      {"  [ ]  ", "[]"},
      {"18446744073709551615", "18446744073709551615"},
      {"-0.0", "-0.0"},
      // A lone low surrogate stays escaped; the text written is UTF-8.
      {R"(["\uDDDDx","\ud83d\ude00",{"\udc00":1}])", R"(["\uddddx","😀",{"\udc00":1}])"},
      // Names in the order of their bytes, not of their escaped forms.
      {R"({"\udc01":7,"é":2,"\n":3,"\"":4,"a\\b":5,"\u0000":6,"\udc00":1,"\u001f":8,"\"":9})",
       R"({"\u0000":6,"\n":3,"\u001f":8,"\"":9,"a\\b":5,"é":2,"\udc00":1,"\udc01":7})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(*canonical(c.in))) << c.in;
    CanonicalJsonWriter quoted(c.in.size(), CanonicalTextForm::Quoted, "[");
    ASSERT_TRUE(parse_json_events(c.in, quoted, NumberValues::Exact)) << c.in;
    std::string expected = "[";
    append_json_string(expected, c.out);
    EXPECT_EQ(quoted.take(), expected) << c.in;
  }
}

TEST(CanonicalJson, RefusesWhatIsNotJson) {
  for (std::string bad : std::vector<std::string>{"", "{", "{\"a\":1}x", "[1,]", "\"\xff\"", std::string("{}\0", 3),
                                                  "NaN", "\"\\ud800\""}) {
    EXPECT_FALSE(canonical(bad)) << bad;
  }
}

TEST(CanonicalJson, TreeAndTextGiveTheSameForm) {
  std::string text = R"({"t":[{"y":1.25,"x":-7},"s"],"a":{"c":[],"b":{}},"n":12345678901234})";
  EXPECT_EQ(canonical_json_text(nlohmann::json::parse(text)), canonical(text));
  // Deep nesting neither recurses in the parser nor in the writer.
  std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(canonical(deep), deep);
}

namespace {

std::string written(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

// A decimal with `int_digits` digits before the point (0: "0."), then
// `zeros` zeros and `digits` random digits after it.
std::string random_decimal(std::mt19937_64& rng, int int_digits, int zeros, int digits, bool negative) {
  std::uniform_int_distribution<int> d(0, 9), nz(1, 9);
  std::string s = negative ? "-" : "";
  if (int_digits == 0) {
    s += '0';
  } else {
    s += static_cast<char>('0' + nz(rng));
    for (int i = 1; i < int_digits; ++i) s += static_cast<char>('0' + d(rng));
  }
  s += '.';
  s.append(static_cast<std::size_t>(zeros), '0');
  for (int i = 0; i < digits; ++i) s += static_cast<char>('0' + d(rng));
  return s;
}

}  // namespace

// Whatever text is passed straight through must be exactly what the writer
// would have made of the value, and the canonical form must not depend on
// which way a number went.
TEST(CanonicalJson, NumberTextPassedThroughOnlyWhenItIsTheWrittenForm) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> ints(0, 16), zeros(0, 6), digits(1, 18), coin(0, 1);
  int passed = 0;
  for (int n = 0; n < 400000; ++n) {
    int int_digits = ints(rng);
    std::string text = random_decimal(rng, int_digits, int_digits == 0 ? zeros(rng) : 0, digits(rng), coin(rng));
    double value = std::strtod(text.c_str(), nullptr);
    std::string expected = written(value);
    if (is_shortest_double_text(text, value)) {
      ++passed;
      ASSERT_EQ(text, expected) << text;
    }
    auto out = canonical("[" + text + "]");
    ASSERT_TRUE(out) << text;
    ASSERT_EQ(*out, "[" + expected + "]") << text;
  }
  EXPECT_GT(passed, 0);
  for (const char* text : {"412.53", "0.523", "-7.25", "0.0005", "123456789012.345"}) {
    EXPECT_TRUE(is_shortest_double_text(text, std::strtod(text, nullptr))) << text;
  }
  for (const char* text : {"2.50", "1e2", "0.00005", "5.0", "0.1000000000000000055511151231257827",
                           "1234567890123456.5", "1.2345678901234567"}) {
    double value = std::strtod(text, nullptr);
    EXPECT_FALSE(is_shortest_double_text(text, value)) << text;
    EXPECT_EQ(*canonical(text), written(value)) << text;
  }
}

// The judgement from digits alone gives is_shortest_decimal's answer for
// every decimal of up to 7 digits with 1 to 3 after the point, the last not
// 0, and for random ones of up to 15 digits; both answers occur.
TEST(CanonicalJson, ShortDecimalsJudgedFromTheirDigitsAlone) {
  auto expected = [](std::uint64_t digits, int frac_digits) {
    std::string text = std::to_string(digits);
    if (text.size() <= static_cast<std::size_t>(frac_digits)) {
      text.insert(0, static_cast<std::size_t>(frac_digits) + 1 - text.size(), '0');
    }
    text.insert(text.size() - static_cast<std::size_t>(frac_digits), ".");
    PlainDecimal d;
    EXPECT_TRUE(read_plain_decimal(text, d)) << text;
    return is_shortest_decimal(d, exact_plain_value(d));
  };
  std::map<bool, int> answers;
  for (int frac_digits = 1; frac_digits <= 3; ++frac_digits) {
    for (std::uint64_t digits = 1; digits < 10'000'000; digits += frac_digits == 3 ? 1 : 7) {
      if (digits % 10 == 0) continue;
      bool shortest = short_decimal_is_shortest(digits, frac_digits);
      ++answers[shortest];
      ASSERT_EQ(shortest, expected(digits, frac_digits)) << digits << " / 10^" << frac_digits;
    }
  }
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<std::uint64_t> wide(1, 999'999'999'999'999);
  for (int n = 0; n < 300'000; ++n) {
    std::uint64_t digits = wide(rng) / (n % 2 == 0 ? 1 : 100'000'000);
    if (digits % 10 == 0) digits += 1;
    int frac_digits = 1 + n % 3;
    ASSERT_EQ(short_decimal_is_shortest(digits, frac_digits), expected(digits, frac_digits)) << digits;
  }
  EXPECT_GT(answers[false], 0);
  EXPECT_GT(answers[true], 0);
}

// Decimals that lie next to the middle between two doubles, where the
// writer's own arithmetic is least exact.
TEST(CanonicalJson, NumberTextNearTheRoundingEdge) {
  std::mt19937_64 rng(11);
  int checked = 0;
  for (int n = 0; n < 200000; ++n) {
    double v = std::uniform_real_distribution<double>(1e-4, 1e15)(rng);
    double next = std::nextafter(v, INFINITY);
    char buf[64];
    for (int digits = 1; digits <= 15; ++digits) {
      // The midpoint, rounded to `digits` significant digits.
      long double mid = (static_cast<long double>(v) + next) / 2;
      std::snprintf(buf, sizeof buf, "%.*Lf", digits, mid);
      std::string text = buf;
      double value = std::strtod(text.c_str(), nullptr);
      if (is_shortest_double_text(text, value)) {
        ++checked;
        ASSERT_EQ(text, written(value)) << text;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

namespace {

// How a browser's JSON.parse reads a number: correctly rounded, to zero
// below the subnormal range; beyond the largest double it has no JSON form.
double reference_value(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// Saved text is read with `KindOnly`, opened with `Exact`: both must accept
// the same numbers, and the canonical text must read back as the value the
// saved text holds.
TEST(CanonicalJson, NumbersReadBackAsTheReferenceReadsThem) {
  const std::string zeros_349 = "0." + std::string(349, '0') + "1";
  const std::string zeros_326 = "0." + std::string(326, '0') + "1";
  const std::string zeros_348 = "-0." + std::string(348, '0') + "7";
  const std::string long_mantissa = "3." + std::string(800, '3');
  struct Case {
    std::string in;
    std::optional<std::string> out;  // nullopt: refused
  };
  std::vector<Case> cases = {
      {zeros_349, "0.0"},
      {zeros_326, "0.0"},
      {zeros_348, "-0.0"},
      {"2.4703282292062327e-324", "0.0"},
      {"2.4703282292062328e-324", "5e-324"},
      {"4.9406564584124654e-324", "5e-324"},
      {"-1e-400", "-0.0"},
      {"1e-99999999999", "0.0"},
      {"2.2250738585072011e-308", "2.225073858507201e-308"},
      {"2.2250738585072012e-308", "2.2250738585072014e-308"},
      {"1.7976931348623157e308", "1.7976931348623157e308"},
      {"1.7976931348623159e308", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"0.1000000000000000055511151231257827021181583404541015625", "0.1"},
      {long_mantissa, "3.3333333333333335"},
      {"1e-5", "1e-5"},
      {"0.00001", "1e-5"},
      {"0.0001", "0.0001"},
      {"1e21", "1e21"},
      {"1E+21", "1e21"},
      {"1.5e-7", "1.5e-7"},
      {"-2.5e-300", "-2.5e-300"},
      {"1e15", "1e15"},
      {"1e14", "100000000000000.0"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"0e10", "0.0"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"123456789012345678901234567890", "1.2345678901234568e29"},
  };
  for (const auto& c : cases) {
    auto out = canonical("[" + c.in + "]");
    auto expected = c.out.transform([](const std::string& t) { return "[" + t + "]"; });
    EXPECT_EQ(out, expected) << c.in.substr(0, 40);
    KindScan kinds;
    EXPECT_EQ(parse_json_events("[" + c.in + "]", kinds, NumberValues::KindOnly), c.out.has_value())
        << c.in.substr(0, 40);
    if (c.out && c.in != "-0") {
      EXPECT_TRUE(same_double(reference_value(*c.out), reference_value(c.in))) << c.in.substr(0, 40);
    }
  }

  // Random shapes: long mantissas, runs of zeros, exponents past both ends.
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> digit(0, 9), int_len(0, 25), frac_len(0, 40), zero_run(0, 360),
      exponent(-420, 420), pick(0, 3);
  for (int n = 0; n < 100000; ++n) {
    std::string text = pick(rng) == 0 ? "-" : "";
    int int_digits = int_len(rng);
    if (int_digits == 0) {
      text += '0';
    } else {
      text += static_cast<char>('1' + digit(rng) % 9);
      for (int i = 1; i < int_digits; ++i) text += static_cast<char>('0' + digit(rng));
    }
    if (int f = frac_len(rng); f > 0) {
      text += '.';
      if (pick(rng) == 0) text.append(static_cast<std::size_t>(zero_run(rng)), '0');
      for (int i = 0; i < f; ++i) text += static_cast<char>('0' + digit(rng));
    }
    if (pick(rng) != 0) text += (pick(rng) ? "e" : "E") + std::to_string(exponent(rng));
    double expected = reference_value(text);
    auto out = canonical("[" + text + "]");
    KindScan kinds;
    ASSERT_EQ(parse_json_events("[" + text + "]", kinds, NumberValues::KindOnly), out.has_value()) << text;
    if (!std::isfinite(expected)) {
      ASSERT_FALSE(out) << text;
      continue;
    }
    if (expected == 0 && !out) continue;  // a zero mantissa beyond the reader's exponent limit
    ASSERT_TRUE(out) << text;
    std::string written_text = out->substr(1, out->size() - 2);
    if (text == "-0") continue;
    ASSERT_TRUE(same_double(reference_value(written_text), expected)) << text << " -> " << written_text;
    ASSERT_EQ(canonical(*out), out) << text;
  }
}

TEST(Utf8, WholeTextCheckedPastAsciiRuns) {
  std::string ascii(40, 'a');
  EXPECT_TRUE(is_valid_utf8(ascii));
  EXPECT_TRUE(is_valid_utf8(ascii + "é" + ascii + "\xF0\x9F\x98\x80" + ascii));
  for (std::size_t at = 0; at < 20; ++at) {
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE2\x82", "\xFF"}) {
      std::string text = std::string(at, 'x') + bad + std::string(at % 9, 'y');
      EXPECT_FALSE(is_valid_utf8(text)) << at;
    }
    EXPECT_FALSE(is_valid_utf8(std::string(at, 'x') + "\xE2\x82"));
  }
}

TEST(CanonicalJson, StringEscapingAtEveryOffset) {
  // One character at a time, by table.
  auto reference = [](std::string_view value) {
    const std::map<unsigned char, std::string> named = {{'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
                                                        {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}};
    std::string out = "\"";
    for (char ch : value) {
      auto c = static_cast<unsigned char>(ch);
      if (auto it = named.find(c); it != named.end()) {
        out += it->second;
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += ch;
      }
    }
    return out + "\"";
  };
  const std::string alphabet = std::string("ab 1,.~\x7f\xc3\xa9\"\\\n\t\x01\x1f", 17) + std::string(1, '\0');
  std::mt19937_64 rng(3);
  for (int n = 0; n < 20000; ++n) {
    std::string value(static_cast<std::size_t>(rng() % 40), 'x');
    for (auto& ch : value) {
      if (rng() % 3 == 0) ch = alphabet[rng() % alphabet.size()];
    }
    std::string out;
    append_json_string(out, value);
    ASSERT_EQ(out, reference(value));
  }
}

// The quoted form is the plain text escaped as one JSON string, after the
// lead, for names and strings holding every kind of character that is
// escaped (a lone surrogate included) at every offset from the 8-byte runs.
TEST(CanonicalJson, QuotedFormIsThePlainTextEscapedAfterTheLead) {
  // JSON text of pieces of a string, escapes as written in a document.
  const std::vector<std::string> pieces = {"a",         "é",         R"(\")",    R"(\\)",          R"(\n)",
                                           R"(\u0001)", R"(\u001f)", R"(\t)",    R"(\/)",          R"(\udc00)",
                                           R"(\u0000)", R"(\u00ed)", "12345678", R"(\ud83d\ude00)"};
  std::mt19937_64 rng(7);
  auto literal = [&] {
    std::string out = "\"";
    for (std::size_t n = rng() % 12; n > 0; --n) out += pieces[rng() % pieces.size()];
    return out + "\"";
  };
  for (int n = 0; n < 3000; ++n) {
    std::string text = "{";
    for (std::size_t m = rng() % 5; m > 0; --m) text += literal() + ":[" + literal() + ",1.50,{}],";
    text += literal() + ":" + literal() + "}";
    auto plain = canonical(text);
    ASSERT_TRUE(plain) << text;
    std::string expected = "{\"json\":";
    append_json_string(expected, *plain);
    CanonicalJsonWriter writer(text.size(), CanonicalTextForm::Quoted, "{\"json\":");
    ASSERT_TRUE(parse_json_events(text, writer, NumberValues::Exact)) << text;
    ASSERT_EQ(writer.take(), expected) << text;
  }
}

// The request is read where it lies; buffers allocated to the exact size
// must be read only inside their bounds (the sanitizer build checks that).
TEST(TopLevelInPlace, BuffersOfEveryLengthAndSpacing) {
  const std::vector<std::string> spacings = {"", " ", std::string(37, ' ')};
  for (std::size_t len = 0; len < 80; ++len) {
    for (const auto& space : spacings) {
      std::string body =
          "{" + space + R"("id":"les_1",)" + space + R"("json":")" + std::string(len, 'x') + "\"" + space + "}" + space;
      std::string buffer;
      buffer.reserve(body.size());
      buffer = body;
      buffer.shrink_to_fit();
      std::vector<TopLevelMember> members;
      ASSERT_TRUE(parse_top_level_in_place(buffer, members)) << len;
      ASSERT_EQ(members.size(), 2u);
      EXPECT_EQ(members[1].name, "json");
      EXPECT_EQ(members[1].text, std::string(len, 'x'));
    }
  }
}
