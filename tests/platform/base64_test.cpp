/*
 * Checks Base64 encoding and decoding against fixed pairs in both directions, and that decoding
 * forgives absent padding but throws Base64Error on malformed text.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Base64, RoundTripsTheAuthPrompts) {
  struct Case {
    std::string plain, encoded;
  };
  // One byte over a group of three needs two padding signs, two bytes need one. The last case
  // gives its length because a zero byte would otherwise end the string.
  for (const Case& c : std::vector<Case>{{"Username:", "VXNlcm5hbWU6"},
                                         {"Password:", "UGFzc3dvcmQ6"},
                                         {"", ""},
                                         {"a", "YQ=="},
                                         {"ab", "YWI="},
                                         {std::string("\0\xff", 2), "AP8="}}) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    EXPECT_EQ(Base64Decode(c.encoded), c.plain);
  }
}

TEST(Base64, AcceptsMissingPaddingAndRejectsGarbage) {
  EXPECT_EQ(Base64Decode("YQ"), "a");
  for (const char* bad : {"Y", "YQ=a", "!!!!", "YQ===", "Y Q=", "YWJj\x80"}) {
    EXPECT_THROW(Base64Decode(bad), Base64Error) << bad;
  }
}

}  // namespace
}  // namespace corvane
