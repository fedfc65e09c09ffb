/*
 * Checks the Windows-1252 case mapping in both directions and the case-blind comparisons, on bytes
 * written as escapes so that the encoding of the source doesn't matter.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CodePage, MapsWindows1252LettersBothWays) {
  struct Case {
    std::string small, capital;
  };
  // Most pairs lie 0x20 apart, but 0xFF goes with 0x9F, so a plain offset won't do.
  const std::vector<Case> cases = {
      {"abc xyz", "ABC XYZ"},
      {"\xe4\xf6\xfc\xe9\xe0\xe7", "\xc4\xd6\xdc\xc9\xc0\xc7"},  // äöüéàç
      {"\x9a\x9c\x9e\xff", "\x8a\x8c\x8e\x9f"},                  // šœžÿ
      {"\xfe\xf8", "\xde\xd8"},                                  // þø
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1252Upper(c.small), c.capital);
    EXPECT_EQ(Cp1252Lower(c.capital), c.small);
  }
  // Not letters, or no capital in the code page: unchanged.
  for (std::string same : std::vector<std::string>{"\xf7", "\xd7", "\xdf", "\xb5", "1@.-", std::string(1, '\0')}) {
    EXPECT_EQ(Cp1252Upper(same), same);
    EXPECT_EQ(Cp1252Lower(same), same);
  }
  EXPECT_TRUE(EqualsNoCaseCp1252("M\xdcller@X.org", "m\xfcller@x.ORG"));
  // By bytes, B (0x42) would sort before a (0x61); a negative result needs the case folded first.
  EXPECT_LT(CompareNoCaseCp1252("apple", "Banana"), 0);
  EXPECT_EQ(CompareNoCaseCp1252("ABC", "abc"), 0);
}

}  // namespace
}  // namespace corvane
