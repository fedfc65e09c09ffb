/*
 * Checks how ParseMailbox() splits a mailbox, as clients write it after MAIL FROM or RCPT TO, into
 * an address and a display name. Accepted input comes back as an item whose address, name and
 * Text() are compared with a table. Refused input is seen through AddressError, or through
 * ControlCharacterInAddress for a control character in the address. Hostile bytes may take either
 * way out, but no other exception.
 */
#include "smtp/email_address.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ParseMailbox, ReadsTheFormsClientsWrite) {
  struct Case {
    std::string input, address, name, text;
  };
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
  // Text() builds the mailbox again from the parts: John Doe stays bare, while a name with a
  // comma, an @ or a quote comes back quoted and escaped. Without a name it is the address alone.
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

TEST(ParseMailbox, BadBytesGiveAnAddressWithoutControlCharactersOrAnAddressError) {
  // The length 6 keeps the embedded NULs; without it the string would end at the first one and be
  // empty.
  for (std::string input : {std::string("\0<\0@\0>", 6), std::string("(((\\"), std::string("\"\"\"<"),
                            std::string("<\xff\xfe@\x80>"), std::string(100000, '<'), std::string("a\x7f@b")}) {
    try {
      EmailAddressItem item = ParseMailbox(input);
      for (char c : item.address) {
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << testing::PrintToString(input);
      }
    } catch (const AddressError&) {
    } catch (...) {
      ADD_FAILURE() << "another exception for " << testing::PrintToString(input);
    }
  }
}

TEST(ParseMailbox, AControlCharacterMakesNoAddressAndNoDisplayNameLineBreak) {
  for (const char* input : {"<a@b\r\nRSET>", "a\rb@c.org", "<a\x01b@c.org>", "<\"a\nb\"@c.org>", "x\ty@c.org"}) {
    EXPECT_THROW(ParseMailbox(input), ControlCharacterInAddress) << testing::PrintToString(std::string(input));
  }
  EmailAddressItem item = ParseMailbox("\"Ann\r\nX-Forged: 1\" <a@b.org>");
  EXPECT_EQ(item.address, "a@b.org");
  // CR and LF each become one space, hence the two spaces, so the name can't start a new header
  // line.
  EXPECT_EQ(item.name, "Ann  X-Forged: 1");
}

}  // namespace
}  // namespace corvane
