/*
 * Feeds ParseMailbox the ways a client may write a mailbox and compares the address, the display
 * name and the text written back from them. Two further tests pin its failures: AddressError is
 * the one exception it may throw, whatever the bytes.
 */
#include "server/email_address.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ParseMailbox, ReadsTheFormsClientsWrite) {
  struct Case {
    std::string input, address, name, text;
  };
  // Text() quotes a name only where it needs it: John Doe goes out bare, while Doe, John goes back
  // into quotes because of its comma. Quotes and backslashes in the local part stay in the
  // address; comments and the relay route are dropped.
  const std::vector<Case> cases = {
      {"<a@b.org>", "a@b.org", "", "a@b.org"},
      {"a@b.org", "a@b.org", "", "a@b.org"},
      {"  <a@b.org>  ", "a@b.org", "", "a@b.org"},
      {"<>", "", "", ""},
      {"", "", "", ""},
      {"<a@b.org> SIZE=100 BODY=8BITMIME", "a@b.org", "", "a@b.org"},
      {"John Doe <jd@x.org>", "jd@x.org", "John Doe", "John Doe <jd@x.org>"},
      {"\"Doe, John\" <jd@x.org>", "jd@x.org", "Doe, John", "\"Doe, John\" <jd@x.org>"},
      {"\"a \\\"q\\\" b\" <jd@x.org>", "jd@x.org", "a \"q\" b", "\"a \\\"q\\\" b\" <jd@x.org>"},
      {"<jd(comment)@x.org>", "jd@x.org", "", "jd@x.org"},
      {"jd@x.org (John)", "jd@x.org", "", "jd@x.org"},
      {"<\"john doe\"@x.org>", "\"john doe\"@x.org", "", "\"john doe\"@x.org"},
      {"<\"a>b\"@x.org>", "\"a>b\"@x.org", "", "\"a>b\"@x.org"},
      {"<a\\>b@x.org>", "a\\>b@x.org", "", "a\\>b@x.org"},
      {"<@relay.org:a@b.org>", "a@b.org", "", "a@b.org"},
      {"\"x@y\" <a@b.org>", "a@b.org", "x@y", "\"x@y\" <a@b.org>"},
      {"<a@b.org", "a@b.org", "", "a@b.org"},
      {"local", "local", "", "local"},
  };
  for (const Case& c : cases) {
    EmailAddressItem item = ParseMailbox(c.input);
    EXPECT_EQ(item.address, c.address) << c.input;
    EXPECT_EQ(item.name, c.name) << c.input;
    EXPECT_EQ(item.Text(), c.text) << c.input;
  }
}

TEST(ParseMailbox, AnAtSignInTheDisplayNameIsOutsideTheAddress) {
  for (const char* input : {"a@b.org <a@b.org>", "x @ <y@z>"}) {
    try {
      ParseMailbox(input);
      ADD_FAILURE() << input;
    } catch (const AddressError& e) {
      EXPECT_STREQ(e.what(), "@ Outside address");
    }
  }
}

TEST(ParseMailbox, NeverThrowsAnythingElseOnBadBytes) {
  // The explicit length 6 keeps the NUL bytes, at which a plain literal would end.
  for (std::string input : {std::string("\0<\0@\0>", 6), std::string("(((\\"), std::string("\"\"\"<"),
                            std::string("<\xff\xfe@\x80>"), std::string(100000, '<')}) {
    try {
      ParseMailbox(input);
    } catch (const AddressError&) {
    }
  }
}

}  // namespace
}  // namespace corvane
