#include "delivery/spool_message.h"

#include "delivery/spool_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "delivery/exchanger_client.h"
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
    EXPECT_EQ(m.envelope.sender, c.sender) << c.name;
    EXPECT_EQ(m.envelope.recipients, c.recipients) << c.name;
    EXPECT_EQ(m.envelope.ToListText(), c.to_text) << c.name;
    EXPECT_TRUE(m.envelope.unsafe_entries.empty()) << c.name;
  }
}

TEST(SpoolMessage, MessageTextDoublesALeadingDot) {
  SpoolMessage m = ParseSpoolText(".H: x\r\n\r\n..two\r\n.one\r\nplain\r\n");
  EXPECT_EQ(m.MessageText(), "..H: x\r\n\r\n..two\r\n..one\r\nplain\r\n");
}

TEST(EncodedWords, DecodeBothEncodingsIntoWindows1252AndJoinAdjacentWords) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"=?UTF-8?B?SsO2cmc=?=", "J\xf6rg"},
      {"=?utf-8?q?=E2=82=AC_5?=", "\x80 5"},
      {"=?UTF-8?Q?=E4=B8=AD?=", "?"},  // no such character in the code page
      {"=?UTF-8?Q?=C3?=", "?"},        // a broken sequence
      {"=?iso-8859-15?q?=A4?=", "\x80"},
      {"=?iso-8859-1?q?a_b=3Dc?=", "a b=c"},
      {"=?koi8-r?q?=C1?=", "\xc1"},  // an unknown charset keeps its bytes
      {"=?UTF-8*de?Q?=C3=A4?=", "\xe4"},
      {"=?US-ASCII?Q?a?= =?US-ASCII?Q?b?=", "ab"},
      {"x =?US-ASCII?Q?a?= y", "x a y"},
      {"=?broken", "=?broken"},
      {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
      {"=?UTF-8?B?!!!?=", "=?UTF-8?B?!!!?="},
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeEncodedWords(c.in), c.out) << c.in;
}

TEST(SpoolMessage, AnAddressWithAControlCharacterIsNoAddressAndMarksTheEnvelope) {
  const std::vector<std::string> headers = {
      "To: =?us-ascii?Q?a@b=0D=0ARSET=0D=0AMAIL_FROM:<ceo@office.example>?=\r\n",
      "To: ok@b.org, a@b\rRCPT TO:<x@y>\r\n",
      "Cc: <a\x01b@c.org>\r\n",
      "From: =?utf-8?q?s@a.org=0A?=\r\nTo: ok@b.org\r\n",
  };
  for (const std::string& h : headers) {
    SpoolMessage m = ParseSpoolText(h + "\r\nbody\r\n");
    EXPECT_FALSE(m.envelope.unsafe_entries.empty()) << h;
    for (const auto& r : m.envelope.recipients) EXPECT_TRUE(IsSafeCommandLine(r)) << h;
    EXPECT_TRUE(IsSafeCommandLine(m.envelope.sender)) << h;
  }
  // A tab between display name and address is folding white space, not part of an address.
  SpoolMessage ok = ParseSpoolText("To: Ann\t<a@b.org>\r\n\r\nx\r\n");
  EXPECT_TRUE(ok.envelope.unsafe_entries.empty());
  EXPECT_EQ(ok.envelope.recipients, Lines{"a@b.org"});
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
      {"", ""},
  };
  for (const Case& c : cases) {
    WriteFile(path, c.before);
    EXPECT_EQ(RewriteLoneDots(path), c.before != c.after) << c.before;
    EXPECT_EQ(ReadFile(path), c.after) << c.before;
    EXPECT_FALSE(RewriteLoneDots(path)) << "a second rewrite changes nothing";
    EXPECT_EQ(ReadFile(path), c.after);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "test.txt"));
  }
  EXPECT_THROW(RewriteLoneDots(dir.Folder() + "gone.eml"), std::system_error);
}

TEST(RewriteLoneDots, ACopyThatCannotBeWrittenLeavesTheFileAndTheReadersRewriteAlike) {
  TempFolder dir;
  std::string path = dir.Folder() + "MSG_1.eml";
  const std::string text = "To: a@b.org\n\nx\n.\n..y\n.";
  WriteFile(path, text);
  // Every write to the scratch copy meets a full disk.
  std::filesystem::create_symlink("/dev/full", dir.path() / "test.txt");
  try {
    RewriteLoneDots(path);
    ADD_FAILURE() << "the copy cannot have been written";
  } catch (const RewriteFailed& error) {
    EXPECT_EQ(error.code().value(), ENOSPC);
  }
  EXPECT_EQ(ReadFile(path), text) << "the spool file is untouched";
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "test.txt")) << "no scratch file is left";

  // What goes to the exchanger is what the rewritten file would give.
  SpoolMessageSource source(path);
  std::string sent;
  while (source.Next(sent)) {
  }
  EXPECT_EQ(sent, ParseSpoolText("To: a@b.org\r\n\r\nx\r\n,.\r\n..y\r\n.\r\n").MessageText());
  EXPECT_EQ(ReadSpoolEnvelope(path).recipients, Lines{"a@b.org"});
}

TEST(SpoolMessageSource, GivesTheSameTextAsTheLoaderInBoundedPieces) {
  TempFolder dir;
  std::string path = dir.Folder() + "MSG_1.eml";
  const std::vector<std::string> texts = {
      "A: 1\r\nB: 2\r\n\r\nbody 1\r\n.x\r\n..y\r\n",
      "A: 1\r\nB: 2\r\n",                   // no body: the empty line is still sent
      "A: 1\r\n.\r\n",                       // a last "." ends the headers
      ".H: x\r\n\r\nlast\r\n.\r\n",
      "",
  };
  for (const std::string& text : texts) {
    WriteFile(path, text);
    SpoolMessageSource source(path);
    std::string sent;
    while (source.Next(sent)) {
    }
    EXPECT_EQ(sent, ParseSpoolText(text).MessageText()) << text;
  }

  // A message of several megabytes comes in pieces, never whole.
  std::string big = "Subject: big\r\n\r\n";
  std::string line(998, 'x');
  while (big.size() < 4'000'000) big += line + "\r\n";
  WriteFile(path, big);
  SpoolMessageSource source(path);
  std::string piece;
  std::size_t total = 0, largest = 0;
  while (true) {
    piece.clear();
    bool more = source.Next(piece);
    total += piece.size();
    largest = std::max(largest, piece.size());
    if (!more) break;
  }
  EXPECT_EQ(total, big.size());
  EXPECT_LE(largest, 80u * 1024);
}

}  // namespace
}  // namespace corvane
