/*
 * Parses address header text with ParseAddressList, then checks both the bare addresses and the
 * list text that AddressListText builds from the same items.
 */
#include "delivery/header_addresses.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(AddressList, SplitsOnCommasOutsideQuotesCommentsAndBrackets) {
  struct Case {
    std::string header;
    std::vector<std::string> addresses;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a@b.org, c@d.org", {"a@b.org", "c@d.org"}, "a@b.org, c@d.org"},
      {"\"Doe, John\" <j@d.org>, x@y.org", {"j@d.org", "x@y.org"}, "\"Doe, John\" <j@d.org>, x@y.org"},
      {"a@b.org (Team, West), c@d.org", {"a@b.org", "c@d.org"}, "a@b.org, c@d.org"},
      {"<a,b@c.org>", {"a,b@c.org"}, "a,b@c.org"},
      {"undisclosed-recipients:;", {}, ""},
      {"a@b.org,, ,c@d.org", {"a@b.org", "c@d.org"}, "a@b.org, c@d.org"},
      {"x@y <a@b.org>, ok@b.org", {"ok@b.org"}, "ok@b.org"},
      {"Mary O'Neil <m@b.org>", {"m@b.org"}, "Mary O'Neil <m@b.org>"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    auto list = ParseAddressList(c.header);
    std::vector<std::string> addresses;
    for (const auto& item : list) addresses.push_back(item.address);
    EXPECT_EQ(addresses, c.addresses) << c.header;
    EXPECT_EQ(AddressListText(list), c.text) << c.header;
  }
}

}  // namespace
}  // namespace corvane
