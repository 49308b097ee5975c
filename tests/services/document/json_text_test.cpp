// The scans of a lesson's text pass over its numbers in blocks: each quote
// and bracket is found wherever it falls in a block, or past the last one.
#include "services/document/json_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellora::json_text;

TEST(JsonText, NextQuoteOrBracketFindsTheFirstWhereverItFalls) {
  // Bytes one bit away from a quote or a bracket (0x02, ';', 'K', 0xfb, 0xdd)
  // are passed over like the numbers.
  const std::string filler = "0.5,-1e3 \n;K:\xfb\xdd\x02\x7f";
  for (char mark : {'"', '[', ']', '{', '}'}) {
    for (std::size_t size = 0; size <= 40; ++size) {
      for (std::size_t at = 0; at <= size; ++at) {
        std::string text;
        for (std::size_t n = 0; n < size; ++n) text += filler[n % filler.size()];
        if (at < size) text[at] = mark;
        std::size_t from = at > 3 ? at - 3 : 0;
        SCOPED_TRACE(std::string(1, mark) + " at " + std::to_string(at) + " of " + std::to_string(size));
        EXPECT_EQ(next_quote_or_bracket(text, from), at);
        if (at < size) {
          EXPECT_EQ(next_quote_or_bracket(text, at + 1), size);
        }
      }
    }
  }
}
