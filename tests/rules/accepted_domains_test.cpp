/*
 * Checks which recipient addresses a configured domain list lets in. The list is split at commas,
 * semicolons and white space, and each address is judged by the domain after its last at sign,
 * ignoring case.
 */
#include "rules/accepted_domains.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(AcceptedDomains, TakesItsDomainsAndTheSubdomainsItNames) {
  struct Case {
    std::string list, address;
    bool accepted;
  };
  // A plain entry matches that domain alone; an entry with a leading dot matches its subdomains
  // but not the domain itself. One trailing dot on the address is ignored. With a list set, a
  // local part holding %, ! or a quoted at sign is refused even for an accepted domain, while an
  // empty list, or one of separators alone, accepts every address.
  const std::vector<Case> cases = {
      {"", "anyone@anywhere.example", true},  // no list: every domain (an open relay)
      {" , ", "anyone@anywhere.example", true},
      {"office.example", "anna@office.example", true},
      {"office.example", "anna@OFFICE.Example", true},
      {"Office.Example", "anna@office.example", true},
      {"office.example", "anna@office.example.", true},
      {"office.example", "anna@mx.office.example", false},
      {"office.example", "anna@notoffice.example", false},
      {"office.example", "victim@elsewhere.example", false},
      {".office.example", "anna@mx.office.example", true},
      {".office.example", "anna@office.example", false},
      {".office.example", "anna@xoffice.example", false},
      {"a.example, b.example;c.example\tother.example", "x@c.example", true},
      {"a.example,b.example", "x@b.example", true},
      {"office.example", "no-at-sign", false},
      {"office.example", "anna@", false},
      {"office.example", "\"a@b\"@elsewhere.example", false},  // the domain follows the last at sign
      // Routes onward that an exchanger may follow out of the office.
      {"office.example", "user%elsewhere.example@office.example", false},
      {"office.example", "elsewhere.example!user@office.example", false},
      {"office.example", "\"user@elsewhere.example\"@office.example", false},
      {"", "user%elsewhere.example@office.example", true},  // no list: open anyway
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AcceptedDomains(c.list).AcceptsAddress(c.address), c.accepted) << c.list << " / " << c.address;
  }
  EXPECT_TRUE(AcceptedDomains("").Empty());
  EXPECT_FALSE(AcceptedDomains("office.example").Empty());
}

}  // namespace
}  // namespace corvane
