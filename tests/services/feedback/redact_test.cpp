/*
 * Checks redact_text by comparing its output with exact expected strings, so a row fails if a
 * placeholder is missing or if surrounding text changes. Each test passes a table of input and
 * output pairs to one shared loop. Many tables put a matching input beside a near miss, which pins
 * the limits of a pattern as well as its effect.
 */
#include <gtest/gtest.h>

#include "services/feedback/redact.h"

using vellora::redact_text;

namespace {

struct Case {
  const char* input;
  const char* expected;
};

// EXPECT_EQ lets the loop continue after a mismatch, so one run reports all failing rows, each
// identified by its input.
void expect_all(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(redact_text(c.input), c.expected) << "input: " << c.input;
}

}  // namespace

// A name containing a space is replaced whole only when a separator follows it. At the end of the
// text it stops at the space, so "Giao Vien" leaves " Vien" behind. An empty name after "/home/"
// still gains the placeholder.
TEST(Redact, HomeFolderPaths) {
  expect_all({
      {"C:\\Users\\Giao Vien\\Documents\\bai.pdf", "C:\\Users\\[user]\\Documents\\bai.pdf"},
      {"C:\\Users\\Giao Vien", "C:\\Users\\[user] Vien"},
      {"d:/users/gv/x", "d:/users/[user]/x"},
      {"/Users/gv/Desktop", "/Users/[user]/Desktop"},
      {"/home/gv/home/hs", "/home/[user]/home/[user]"},
      {"xem /home/", "xem /home/[user]"},
      {"'/home/gv'", "'/home/[user]'"},
      {"/users/gv/x", "/users/gv/x"},
      {"C:\\USERS\\gv\\x", "C:\\USERS\\gv\\x"},
      // The separators around the word must be of one kind.
      {"C:\\Users/gv/x", "C:\\Users/gv/x"},
      // A path may begin inside a word.
      {"tệp=/home/gv/a", "tệp=/home/[user]/a"},
  });
}

TEST(Redact, BearerTokensEmailsAndSecrets) {
  const std::string openai = "sk-" + std::string(9, 'a');    // 12 bytes
  const std::string google = "AIza" + std::string(7, 'b');   // 11 bytes
  const std::string jwt = "eyJhbGciOi.eyJzdWIiOjEy.abcdef";  // 30 bytes, two dots
  // The c_str() pointers into temporaries such as google + "c" stay valid only until this full
  // expression ends. Moving the rows into a named vector would leave them dangling. Length limits
  // are tested from both sides: seven characters after Bearer stay and eight are replaced, while
  // the 11-byte key stays and its 12-byte form is replaced.
  expect_all({
      {"Authorization: Bearer abcdefgh", "Authorization: Bearer [token]"},
      {"Bearer\n  abcdefgh", "Bearer\n  [token]"},
      {"Bearer abcdefg", "Bearer abcdefg"},
      {"bearer, abcdefgh", "bearer, [token]"},
      {"BEARER gv@truong.edu.vn", "BEARER [token]"},
      {"bearer bearer abcdefgh", "bearer bearer [token]"},
      {"(gv@truong.vn).", "([email])."},
      {"gv@truong.v", "gv@truong.v"},
      {"gv@truong.v1", "gv@truong.v1"},
      {"@truong.vn", "@truong.vn"},
      {"gv@.truong", "gv@.truong"},
      {"gv@a@truong.vn", "gv@a@truong.vn"},
      {google.c_str(), google.c_str()},
      {(google + "c").c_str(), "[secret]"},
      {("OPENAI_API_KEY=" + openai).c_str(), "[secret]"},
      {("\"" + openai + "\",").c_str(), "\"[secret]\","},
      {jwt.c_str(), "[secret]"},
      {(jwt + ".x").c_str(), (jwt + ".x").c_str()},
      {(jwt + ".").c_str(), "[secret]."},
  });
}

// Grouping may vary but the digit count may not: 09.12.34.56.78 has ten digits and matches, while
// nine or eleven digits after the same prefix stay. An ASCII letter touching the number blocks a
// match, yet the accented letter in "số" does not.
TEST(Redact, PhoneNumbers) {
  expect_all({
      {"Gọi 09.12.34.56.78 nhé", "Gọi [phone] nhé"},
      {"(+84) 912 345 678", "[phone]"},
      {"+84 912 345 678", "[phone]"},
      {"849 123 456 78", "[phone]"},
      {"09.12.34.56.78.", "[phone]."},
      {"(09.12.34.56.78)", "([phone])"},
      {"số0912345678", "số[phone]"},
      {"09 12 34 56 789", "09 12 34 56 789"},
      {"01 23 45 67 89", "01 23 45 67 89"},
      {"a09.12.34.56.78", "a09.12.34.56.78"},
      {"09.12.34.56.78a", "09.12.34.56.78a"},
      {"0 912 345 678", "0 912 345 678"},
      {"09 12 34 56 7", "09 12 34 56 7"},
      {"+84 09 12 34 56 78", "+84 [phone]"},
  });
}

TEST(Redact, LeavesOtherTextByteForByte) {
  // The last row begins with bytes that are invalid UTF-8; they must pass through unchanged
  // without hiding the email after them.
  expect_all({
      {"", ""},
      {"Bài 3: phương trình bậc hai", "Bài 3: phương trình bậc hai"},
      {"a\tb\r\nc\u3000d\u00a0e \u2028", "a\tb\r\nc\u3000d\u00a0e \u2028"},
      {"\xff\xfe gv@truong.vn", "\xff\xfe [email]"},
  });
}
