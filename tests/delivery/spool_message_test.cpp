#include "delivery/spool_message.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "delivery/header_addresses.h"
#include "support/temp_folder.h"

namespace corvane {
namespace {

using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;
using Lines = std::vector<std::string>;

TEST(SpoolMessage, SplitsHeaderAndBodyByTheLoadingRules) {
  struct Case {
    std::string name, text;
    Lines header, body;
  };
  const std::vector<Case> cases = {
      {"plain", "A: 1\r\nB: 2\r\n\r\nbody 1\r\nbody 2\r\n", {"A: 1", "B: 2"}, {"body 1", "body 2"}},
      {"bare LF", "A: 1\n\nbody\n", {"A: 1"}, {"body"}},
      {"no empty line", "A: 1\r\nB: 2\r\n", {"A: 1", "B: 2"}, {}},
      {"dot before empty line", "A: 1\r\n.\r\nB: 2\r\n\r\nx\r\n", {"A: 1"}, {}},
      {"dot in body ends it", "A: 1\r\n\r\nx\r\n.\r\ny\r\n", {"A: 1"}, {"x"}},
      {"double dot loses one", "A: 1\r\n\r\n..x\r\n.y\r\n...\r\n", {"A: 1"}, {".x", ".y", ".."}},
      {"folded header", "To: a@b,\r\n c@d\r\n\r\n", {"To: a@b,", " c@d"}, {}},
      {"last line without LF", "A: 1\r\n\r\nend", {"A: 1"}, {"end"}},
      {"lone CR kept", "A: 1\r\n\r\nx\ry\r\n", {"A: 1"}, {"x\ry"}},
  };
  for (const Case& c : cases) {
    SpoolMessage m = ParseSpoolText(c.text);
    EXPECT_EQ(m.header_lines, c.header) << c.name;
    EXPECT_EQ(m.body_lines, c.body) << c.name;
  }
}

TEST(SpoolMessage, EnvelopeComesFromTheFirstAddressHeaders) {
  struct Case {
    std::string name, headers, sender;
    Lines recipients;
    std::string to_text;
  };
  const std::vector<Case> cases = {
      {"all three", "From: S <s@a.org>\r\nTo: t@b.org\r\nCc: \"C, D\" <c@b.org>\r\nBcc: z@b.org\r\n",
       "s@a.org", {"t@b.org", "c@b.org", "z@b.org"}, "t@b.org"},
      {"bcc only", "From: s@a.org\r\nBcc: hidden@b.org\r\n", "s@a.org", {"hidden@b.org"}, ""},
      {"no from", "To: t@b.org\r\n", "", {"t@b.org"}, "t@b.org"},
      {"first header of a name", "from: s@a.org\r\nTO: one@b.org\r\nTo: two@b.org\r\n", "s@a.org",
       {"one@b.org"}, "one@b.org"},
      {"folded list", "To: Ann <a@b.org>,\r\n\tBob Smith <bob@b.org>\r\n", "", {"a@b.org", "bob@b.org"},
       "Ann <a@b.org>, Bob Smith <bob@b.org>"},
      {"encoded name", "To: =?ISO-8859-1?Q?J=F6rg?= <j@b.org>\r\n", "", {"j@b.org"},
       "\"J\xf6rg\" <j@b.org>"},
      {"group", "To: team: a@b.org, c@b.org;\r\n", "", {"a@b.org", "c@b.org"}, "a@b.org, c@b.org"},
      {"none", "Subject: x\r\n", "", {}, ""},
  };
  for (const Case& c : cases) {
    SpoolMessage m = ParseSpoolText(c.headers + "\r\nbody\r\n");
    EXPECT_EQ(m.sender, c.sender) << c.name;
    EXPECT_EQ(m.recipients, c.recipients) << c.name;
    EXPECT_EQ(m.ToListText(), c.to_text) << c.name;
  }
}

TEST(SpoolMessage, MessageTextDoublesALeadingDot) {
  SpoolMessage m = ParseSpoolText(".H: x\r\n\r\n..two\r\n.one\r\nplain\r\n");
  EXPECT_EQ(m.MessageText(), "..H: x\r\n\r\n..two\r\n..one\r\nplain\r\n");
}

TEST(EncodedWords, DecodeBothEncodingsAndJoinAdjacentWords) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"=?UTF-8?B?SsO2cmc=?=", "J\xc3\xb6rg"},
      {"=?iso-8859-1?q?a_b=3Dc?=", "a b=c"},
      {"=?US-ASCII?Q?a?= =?US-ASCII?Q?b?=", "ab"},
      {"x =?US-ASCII?Q?a?= y", "x a y"},
      {"=?broken", "=?broken"},
      {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
      {"=?UTF-8?B?!!!?=", "=?UTF-8?B?!!!?="},
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeEncodedWords(c.in), c.out) << c.in;
}

TEST(RewriteLoneDots, ReplacesInnerLoneDotsAndKeepsTheLastLine) {
  TempFolder dir;
  std::string path = dir.Folder() + "MSG_1.eml";
  struct Case {
    std::string before, after;
  };
  const std::vector<Case> cases = {
      {"A: 1\r\n\r\nx\r\n.\r\ny\r\n", "A: 1\r\n\r\nx\r\n,.\r\ny\r\n"},
      {"A: 1\r\n\r\nx\r\n.\r\n", "A: 1\r\n\r\nx\r\n.\r\n"},
      {"A: 1\n\nx\n.\ny", "A: 1\r\n\r\nx\r\n,.\r\ny\r\n"},
      {".x\r\n. \r\n..\r\n", ".x\r\n. \r\n..\r\n"},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.before);
    EXPECT_EQ(RewriteLoneDots(path), c.after) << c.before;
    EXPECT_EQ(ReadFile(path), c.after) << c.before;
    EXPECT_EQ(RewriteLoneDots(path), c.after);
    EXPECT_EQ(ReadFile(path), c.after) << "a second rewrite changes nothing";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "test.txt"));
  }
  EXPECT_THROW(RewriteLoneDots(dir.Folder() + "gone.eml"), std::runtime_error);
}

}  // namespace
}  // namespace corvane
