/*
 * Checks that one table of fields, each pairing a JSON key with a member, drives both the writing
 * and the reading of a record. Writing puts out the keys in table order; reading follows the same
 * order and gives either the whole record or the reason of the first field that fails. The shared
 * table comes from `sample_fields`, and the writing test joins two more fields to it.
 */
#include "util/json_fields.h"

#include <gtest/gtest.h>

using namespace vellora;

namespace {

struct Inner {
  std::int64_t n = 0;

  bool operator==(const Inner&) const = default;
};

// The cases fill this by position, so moving a member changes what their rows mean.
struct Sample {
  std::string name;
  std::optional<std::string> note;
  std::int64_t count = 0;
  std::optional<std::int64_t> at_ms;
  bool on = false;
  std::uint64_t size = 0;
  std::optional<Inner> inner;

  bool operator==(const Sample&) const = default;
};

// Passed to `json_field` as the converter for `inner`; an empty optional is written as null.
nlohmann::ordered_json inner_json(const Inner& i) {
  return write_json_fields(i, json_fields(json_field("n", &Inner::n)));
}

// The members that read back; `size` and `inner` are written only.
constexpr auto sample_fields() {
  // This order is that of the written keys, of the checks when reading, and of the elements in the
  // array form: `["a",null,1,5,true]` puts 5 into `at_ms`, the fourth.
  return json_fields(json_field("name", &Sample::name), json_field("note", &Sample::note),
                     json_field("count", &Sample::count), json_field("atMs", &Sample::at_ms),
                     json_field("on", &Sample::on));
}

}  // namespace

TEST(JsonFields, WritesEveryKeyInTableOrderWithNullsAndNestedRecords) {
  // The tables are tuples, so joining two of them makes a longer one and leaves the shorter as it
  // was.
  auto all = std::tuple_cat(
      sample_fields(), json_fields(json_field("size", &Sample::size), json_field("inner", &Sample::inner, inner_json)));
  struct Case {
    Sample record;
    // The second row holds the ends of the integer types: UINT64_MAX would come out as -1 if it
    // passed through a signed 64-bit value.
    std::string text;
  } cases[] = {
      {{"a", std::nullopt, -3, std::nullopt, false, 0, std::nullopt},
       R"({"name":"a","note":null,"count":-3,"atMs":null,"on":false,"size":0,"inner":null})"},
      {{"bài \"1\"", "x", INT64_MAX, INT64_MIN, true, UINT64_MAX, Inner{7}},
       R"({"name":"bài \"1\"","note":"x","count":9223372036854775807,"atMs":-9223372036854775808,"on":true,)"
       R"("size":18446744073709551615,"inner":{"n":7}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_json_fields(c.record, all).dump(), c.text);
  // The same table without the later members writes only its own keys.
  EXPECT_EQ(write_json_fields(cases[0].record, sample_fields()).dump(),
            R"({"name":"a","note":null,"count":-3,"atMs":null,"on":false})");
}

TEST(JsonFields, ReadsStrictlyWithTheFirstFailingFieldsReason) {
  struct Case {
    std::string text;
    // An array is read only where the shape allows it, and then by position. All five elements are
    // needed, optional ones too, so a row of four is refused with its length in the reason.
    JsonShape shape;
    // Empty when the read is to fail. An optional member that is absent or null reads as empty,
    // and an unknown key such as `extra` is passed over.
    std::optional<Sample> record;
    // The first failure in table order, not in text order: `{"count":"1","on":true}` reports the
    // missing `name`, although `count` has the wrong type too. For an integer 1.0 is refused, and
    // 9223372036854775808 is one past the largest i64.
    std::string reason;
  } cases[] = {
      {R"({"name":"a","count":1,"on":true})", JsonShape::Object, Sample{"a", std::nullopt, 1, std::nullopt, true}, ""},
      {R"({"on":false,"atMs":-2,"note":"n","count":0,"name":"","extra":[1]})", JsonShape::Object,
       Sample{"", "n", 0, -2, false}, ""},
      {R"({"name":"a","note":null,"count":1,"atMs":null,"on":true})", JsonShape::Object,
       Sample{"a", std::nullopt, 1, std::nullopt, true}, ""},
      {R"({"name":"a","on":true})", JsonShape::Object, std::nullopt, "missing field `count`"},
      {R"({"count":"1","on":true})", JsonShape::Object, std::nullopt, "missing field `name`"},
      {R"({"name":"a","count":"1","on":true})", JsonShape::Object, std::nullopt, "invalid type: string, expected i64"},
      {R"({"name":"a","count":1.0,"on":true})", JsonShape::Object, std::nullopt, "invalid type: number, expected i64"},
      {R"({"name":"a","count":9223372036854775808,"on":true})", JsonShape::Object, std::nullopt,
       "invalid value: integer out of range for i64"},
      {R"({"name":"a","count":1,"atMs":true,"on":true})", JsonShape::Object, std::nullopt,
       "invalid type: boolean, expected i64"},
      {R"({"name":1,"count":1,"on":true})", JsonShape::Object, std::nullopt, "invalid type: number, expected a string"},
      {R"({"name":"a","count":1,"on":1})", JsonShape::Object, std::nullopt, "invalid type: number, expected a boolean"},
      {R"({"name":"a","note":3,"count":1,"on":true})", JsonShape::Object, std::nullopt,
       "invalid type: number, expected a string"},
      {R"(["a",null,1,5,true])", JsonShape::ObjectOrArray, Sample{"a", std::nullopt, 1, 5, true}, ""},
      {R"(["a",null,1,5,true])", JsonShape::Object, std::nullopt, "invalid type: array, expected struct Sample"},
      {R"(["a",null,1,5])", JsonShape::ObjectOrArray, std::nullopt,
       "invalid length 4, expected struct Sample with 5 elements"},
      {R"(["a",null,"1",5,true])", JsonShape::ObjectOrArray, std::nullopt, "invalid type: string, expected i64"},
      {R"("a")", JsonShape::ObjectOrArray, std::nullopt, "invalid type: string, expected struct Sample"},
      {"null", JsonShape::Object, std::nullopt, "invalid type: null, expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto read = read_json_fields<Sample>(nlohmann::json::parse(c.text), sample_fields(), "struct Sample", c.shape);
    if (c.record) {
      // ASSERT rather than EXPECT, because the next line reads a value that a failed read does not
      // have.
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.record) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error(), c.reason) << c.text;
    }
  }
}

TEST(JsonFields, WhatItWritesItReadsBack) {
  // An empty record, and one with both ends of i64 and a control character, which JSON text has to
  // escape.
  const Sample records[] = {
      {"", std::nullopt, 0, std::nullopt, false},
      {"Sổ \u0001", "ghi chú", INT64_MIN, INT64_MAX, true},
  };
  for (const auto& r : records) {
    auto text = write_json_fields(r, sample_fields()).dump();
    auto back = read_json_fields<Sample>(nlohmann::json::parse(text), sample_fields(), "struct Sample");
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, r) << text;
  }
}
