/*
 * Compares the exact bytes Format() builds from a reply code, its text lines and an optional
 * enhanced code. Each line repeats both codes and ends with CRLF; a hyphen after the reply code
 * says that more lines follow. An empty list of texts still gives one line, with a default text.
 */
#include "smtp/reply.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(SmtpReply, FormatsEveryShape) {
  struct Case {
    SmtpReply reply;
    std::string wire;
  };
  const std::vector<Case> cases = {
      {{250, {"Ok"}, std::nullopt}, "250 Ok\r\n"},
      {{250, {"Ok"}, EnhancedCode{2, 0, 0}}, "250 2.0.0 Ok\r\n"},
      {{250, {"Hello x", "PIPELINING"}, std::nullopt}, "250-Hello x\r\n250 PIPELINING\r\n"},
      {{550, {"a", "b", "c"}, EnhancedCode{5, 7, 1}}, "550-5.7.1 a\r\n550-5.7.1 b\r\n550 5.7.1 c\r\n"},
      {{221, {}, std::nullopt}, "221 Ok\r\n"},
      {{100, {}, std::nullopt}, "100 Information\r\n"},
      {{354, {}, std::nullopt}, "354 Temporary Error\r\n"},
      {{451, {}, std::nullopt}, "451 Permanent Error\r\n"},
      {{500, {}, EnhancedCode{5, 5, 2}}, "500 5.5.2 Unknown Internal Error\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reply.Format(), c.wire);
}

}  // namespace
}  // namespace corvane
