/*
 * Checks the two ways of reading a 32-bit number from text: ParseWholeNumber returns no value for
 * bad input, and ToWholeNumber throws.
 */
#include "platform/whole_number.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(WholeNumber, ReadsDecimalSignAndBothHexForms) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> value;
  };
  // Eight hex digits fill all 32 bits, so $FFFFFFFF is -1, whereas decimal 2147483648 is one too
  // many. Spaces and trailing characters are refused.
  const std::vector<Case> cases = {
      {"25", 25},
      {"+7", 7},
      {"-12", -12},
      {"$A", 10},
      {"0x0", 0},
      {"0X1f", 31},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"yes", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"12a", std::nullopt},
      {"$1FFFFFFFF", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseWholeNumber(c.text), c.value) << c.text;
}

TEST(WholeNumber, ConversionErrorQuotesTheText) {
  try {
    ToWholeNumber("abc");
    FAIL();
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
  }
}

}  // namespace
}  // namespace corvane
