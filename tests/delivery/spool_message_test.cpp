/*
 * Checks how a stored message is split into header, body and envelope, and how its bytes are made
 * ready for SMTP. ParseSpoolText works on lines and takes stuffed dots off; MessageText puts them
 * back. DotStuffer and SpoolMessageSource work on the raw bytes instead, where a dot line is
 * content and gets doubled. AsReceived plays the server's part, so that the stuffed bytes can be
 * compared with those that were kept.
 */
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
  // A line that is only "." ends the whole message, even among the headers: "B: 2" and the body
  // after it are lost. A dot is taken off only where two lead the line, so "..x" becomes ".x" and
  // "..." becomes "..", but ".y" stays.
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
      {"all three",
       "From: S <s@a.org>\r\nTo: t@b.org\r\nCc: \"C, D\" <c@b.org>\r\nBcc: z@b.org\r\n",
       "s@a.org",
       {"t@b.org", "c@b.org", "z@b.org"},
       "t@b.org"},
      {"bcc only", "From: s@a.org\r\nBcc: hidden@b.org\r\n", "s@a.org", {"hidden@b.org"}, ""},
      {"no from", "To: t@b.org\r\n", "", {"t@b.org"}, "t@b.org"},
      {"first header of a name",
       "from: s@a.org\r\nTO: one@b.org\r\nTo: two@b.org\r\n",
       "s@a.org",
       {"one@b.org"},
       "one@b.org"},
      {"folded list",
       "To: Ann <a@b.org>,\r\n\tBob Smith <bob@b.org>\r\n",
       "",
       {"a@b.org", "bob@b.org"},
       "Ann <a@b.org>, Bob Smith <bob@b.org>"},
      {"encoded name", "To: =?ISO-8859-1?Q?J=F6rg?= <j@b.org>\r\n", "", {"j@b.org"}, "\"J\xf6rg\" <j@b.org>"},
      {"group", "To: team: a@b.org, c@b.org;\r\n", "", {"a@b.org", "c@b.org"}, "a@b.org, c@b.org"},
      {"undisclosed", "To: undisclosed-recipients:;\r\nBcc: b@b.org\r\n", "", {"b@b.org"}, ""},
      {"encoded comma",
       "From: =?iso-8859-1?Q?M=FCller=2C?= Hans <h@x.example>\r\nTo: t@b.org\r\n",
       "h@x.example",
       {"t@b.org"},
       "t@b.org"},
      {"encoded comma in To",
       "To: =?iso-8859-1?Q?M=FCller=2C?= Hans <h@x.example>, o@b.org\r\n",
       "",
       {"h@x.example", "o@b.org"},
       "\"M\xfcller, Hans\" <h@x.example>, o@b.org"},
      {"encoded quote and bracket", "To: =?utf-8?Q?a=22b=3C?= <q@b.org>\r\n", "", {"q@b.org"}, "\"a\\\"b<\" <q@b.org>"},
      {"encoded line feed in a name",
       "To: =?utf-8?Q?Eve=0ARCPT?= <e@b.org>\r\n",
       "",
       {"e@b.org"},
       "Eve RCPT <e@b.org>"},
      {"none", "Subject: x\r\n", "", {}, ""},
  };
  for (const Case& c : cases) {
    // The headers already end in CR LF, so the one added here forms the empty line before the
    // body.
    SpoolMessage m = ParseSpoolText(c.headers + "\r\nbody\r\n");
    EXPECT_EQ(m.envelope.sender, c.sender) << c.name;
    EXPECT_EQ(m.envelope.recipients, c.recipients) << c.name;
    EXPECT_EQ(m.envelope.ToListText(), c.to_text) << c.name;
    // Holds for the encoded line feed too: in a display name it turns into a blank and does not
    // mark the envelope.
    EXPECT_TRUE(m.envelope.unsafe_entries.empty()) << c.name;
  }
}

TEST(SpoolMessage, MessageTextDoublesALeadingDot) {
  SpoolMessage m = ParseSpoolText(".H: x\r\n\r\n..two\r\n.one\r\nplain\r\n");
  // "..two" was parsed to ".two" and gets its second dot back. ".one" had a single dot, which
  // parsing kept, so it leaves as "..one". Header lines follow the same rule.
  EXPECT_EQ(m.MessageText(), "..H: x\r\n\r\n..two\r\n..one\r\nplain\r\n");
}

TEST(EncodedWords, DecodeBothEncodingsIntoWindows1252AndJoinAdjacentWords) {
  struct Case {
    std::string in, out;
  };
  // Bytes are converted from the named charset to Windows-1252: UTF-8 C3 A4 becomes E4, and the
  // euro sign becomes 80 from either UTF-8 or ISO-8859-15. In Q encoding "_" is a blank. Blanks
  // between two encoded words are dropped, giving "ab", but blanks next to plain text stay, giving
  // "x a y". A word that cannot be decoded is left as it was written.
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
      {"=?a?B?x=?a?B?x=?US-ASCII?Q?ok?=", "=?a?B?x=?a?B?xok"},  // unclosed words are text
      {"=?US-ASCII?Q?a b?=", "=?US-ASCII?Q?a b?="},             // no blank inside a word
      {"=?US-ASCII?Q?a?b?=", "=?US-ASCII?Q?a?b?="},             // nor a "?" in its text
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeEncodedWords(c.in), c.out) << c.in;
}

TEST(SpoolMessage, AnAddressWithAControlCharacterIsNoAddressAndMarksTheEnvelope) {
  struct Case {
    std::string header;
    bool unsafe;  // a raw control character in an address marks it; an encoded word in an
                  // address is never decoded, so it can bring none
  };
  const std::vector<Case> cases = {
      {"To: =?us-ascii?Q?a@b=0D=0ARSET=0D=0AMAIL_FROM:<ceo@office.example>?=\r\n", false},
      {"To: ok@b.org, <a@b\rRCPT TO:x@y>\r\n", true},
      {"Cc: <a\x01b@c.org>\r\n", true},
      {"From: =?utf-8?q?s@a.org=0A?=\r\nTo: ok@b.org\r\n", false},
  };
  for (const Case& c : cases) {
    SpoolMessage m = ParseSpoolText(c.header + "\r\nbody\r\n");
    EXPECT_EQ(!m.envelope.unsafe_entries.empty(), c.unsafe) << c.header;
    for (const auto& r : m.envelope.recipients) EXPECT_TRUE(IsSafeCommandLine(r)) << c.header;
    EXPECT_TRUE(IsSafeCommandLine(m.envelope.sender)) << c.header;
  }
  // A tab between display name and address is folding white space, not part of an address.
  SpoolMessage ok = ParseSpoolText("To: Ann\t<a@b.org>\r\n\r\nx\r\n");
  EXPECT_TRUE(ok.envelope.unsafe_entries.empty());
  EXPECT_EQ(ok.envelope.recipients, Lines{"a@b.org"});
}

// What a server makes of the data: the lines up to "." CR LF, each that begins with "."
// losing it, where lines end at CR LF (RFC 5321, aiosmtpd) or at any LF (Postfix).
std::string AsReceived(const std::string& wire, std::string_view line_end) {
  std::string out;
  std::size_t start = 0;
  while (start < wire.size()) {
    std::size_t end = wire.find(line_end, start);
    // The piece includes its line end, which the comparison below needs. With no further line end,
    // the rest of the wire is taken.
    std::string line = wire.substr(start, end == std::string::npos ? std::string::npos : end + line_end.size() - start);
    // Tested before a dot is removed, otherwise a stuffed "..\r\n" would be reduced to ".\r\n" and
    // taken for the end. A bare ".\n" ends the data only for a server that splits at every LF.
    if (line == ".\r\n" || (line == ".\n" && line_end == "\n")) return out;
    if (line.starts_with(".")) line.erase(0, 1);
    out += line;
    start = end == std::string::npos ? wire.size() : end + line_end.size();
  }
  // Reached only when the wire runs out without a lone dot. ADD_FAILURE records that and goes on,
  // whereas an ASSERT cannot be used in a function that returns a value.
  ADD_FAILURE() << "no end of data";
  return out;
}

TEST(DotStuffer, DoublesLineStartDotsAndChangesNothingElse) {
  struct Case {
    std::string name, kept, wire;
  };
  // A dot after a bare LF is doubled and the LF gains its CR, so "x\n.y" becomes "x\r\n..y" and
  // reads alike to servers of either line end. A bare CR before a dot is changed only when the dot
  // stands alone: "a\r.b" stays, "a\r.\r\n" becomes "a\r\n..\r\n". Text not ending in CR LF gets
  // one, so that the final "." starts a line; empty text stays empty. The byte strings with a NUL
  // give their length, as the literal would otherwise stop there.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"plain", "A: 1\r\n\r\nbody\r\n", "A: 1\r\n\r\nbody\r\n"},
      {"lone dot", "x\r\n.\r\ny\r\n", "x\r\n..\r\ny\r\n"},
      {"last line a dot", "x\r\n.\r\n", "x\r\n..\r\n"},
      {"first line a dot", ".\r\nx\r\n", "..\r\nx\r\n"},
      {"two dots", "x\r\n..y\r\n...\r\n", "x\r\n...y\r\n....\r\n"},
      {"dot inside a line", "a.b\r\n", "a.b\r\n"},
      {"a dot after a bare LF", "x\n.y\r\n", "x\r\n..y\r\n"},
      {"a lone dot after a bare LF", "x\n.\nz\r\n", "x\r\n..\nz\r\n"},
      {"bare LFs kept", "a\nb\r\n", "a\nb\r\n"},
      {"binary bytes", std::string("\0bin\x80\xff\r\n", 8), std::string("\0bin\x80\xff\r\n", 8)},
      {"bare CR kept", "a\rb\r\n", "a\rb\r\n"},
      {"bare CR then dot text", "a\r.b\r\n", "a\r.b\r\n"},
      {"bare CR then CR LF", "a\r\r\n", "a\r\r\n"},
      {"bare CR, lone dot", "a\r.\r\nb\r\n", "a\r\n..\r\nb\r\n"},
      {"bare CR, lone dot, bare CR", "a\r.\rb\r\n", "a\r\n..\rb\r\n"},
      {"bare CR, dot at the end", "a\r.", "a\r\n..\r\n"},
      {"no line end at the end", "end", "end\r\n"},
      {"bare LF at the end", "end\n", "end\n\r\n"},
  };
  for (const Case& c : cases) {
    std::string whole;
    DotStuffer stuffer;
    stuffer.Feed(c.kept, whole);
    stuffer.Finish(whole);
    EXPECT_EQ(whole, c.wire) << c.name;
    // Pieces may end anywhere, a held CR or dot included.
    std::string bytewise;
    DotStuffer by_byte;
    // After "a\r." the output is still open: a "b" next leaves the bytes alone, a CR turns them
    // into "a\r\n..\r". The stuffer has to carry that state from one Feed to the next, and Finish
    // settles whatever is still held.
    for (char b : c.kept) by_byte.Feed(std::string_view(&b, 1), bytewise);
    by_byte.Finish(bytewise);
    EXPECT_EQ(bytewise, c.wire) << c.name;
  }
}

TEST(DotStuffer, ServersOfEitherLineEndGetTheKeptBytesBack) {
  struct Case {
    std::string kept, received;  // the same but where a bare LF before a dot gained its CR
  };
  // "x\n.\n..y\r\n" goes out as "x\r\n..\r\n...y\r\n". Both kinds of server split that at the same
  // places and take one dot off, which gives "x\r\n.\r\n..y\r\n".
  const std::vector<Case> cases = {
      {"A: 1\r\n\r\n.\r\n..\r\n.x\r\n", "A: 1\r\n\r\n.\r\n..\r\n.x\r\n"},
      {"x\nplain\r\n", "x\nplain\r\n"},
      {"x\n.\n..y\r\n", "x\r\n.\r\n..y\r\n"},
      {std::string("nul\0\r\n\x80\r\n", 9), std::string("nul\0\r\n\x80\r\n", 9)},
      {"dot last\r\n.\r\n", "dot last\r\n.\r\n"},
  };
  for (const Case& c : cases) {
    std::string wire;
    DotStuffer stuffer;
    stuffer.Feed(c.kept, wire);
    stuffer.Finish(wire);
    // The closing "." line is added here because Finish does not write it.
    EXPECT_EQ(AsReceived(wire + ".\r\n", "\r\n"), c.received) << c.kept;
    EXPECT_EQ(AsReceived(wire + ".\r\n", "\n"), c.received) << c.kept;
  }
}

TEST(SpoolMessageSource, SendsTheFileAsItStandsInBoundedPieces) {
  TempFolder dir;
  std::string path = dir.Folder() + "MSG_1.eml";
  // A file an older version rewrote keeps its ",." line: it is sent as it stands.
  const std::string text = "To: a@b.org\r\n\r\nx\r\n,.\r\n.\r\n..y\r\n";
  WriteFile(path, text);
  {
    // In a scope of its own, so this source is gone before the same path is written again below.
    SpoolMessageSource source(path);
    std::string sent;
    while (source.Next(sent)) {
    }
    // Unlike ParseSpoolText, the source does not stop at the "." line: it leaves as ".." and the
    // lines after it follow. The ",." line begins with no dot and is untouched.
    EXPECT_EQ(sent, "To: a@b.org\r\n\r\nx\r\n,.\r\n..\r\n...y\r\n");
  }
  EXPECT_EQ(ReadFile(path), text) << "never rewritten";
  EXPECT_EQ(ReadHeaderEnvelope(path).recipients, Lines{"a@b.org"});

  // A message of several megabytes comes in pieces, never whole.
  std::string big = "Subject: big\r\n\r\n";
  std::string line(998, 'x');
  while (big.size() < 4'000'000) big += line + "\r\n";
  WriteFile(path, big);
  SpoolMessageSource source(path);
  std::string piece;
  std::size_t total = 0, largest = 0;
  while (true) {
    // Next adds to the string it is given, so without this each size would include the pieces
    // before it.
    piece.clear();
    bool more = source.Next(piece);
    // Counted before the result is looked at, since the call that returns false may still have
    // brought bytes.
    total += piece.size();
    largest = std::max(largest, piece.size());
    if (!more) break;
  }
  // The sizes match only because no line here begins with a dot and the text ends in CR LF, so
  // stuffing adds nothing.
  EXPECT_EQ(total, big.size());
  EXPECT_LE(largest, 80u * 1024);
  // A missing file shows in the constructor, before any piece is asked for.
  EXPECT_THROW(SpoolMessageSource(dir.Folder() + "gone.eml"), std::system_error);
}

TEST(HeaderEnvelope, ReadsTheHeaderBlockOnlyAndNoDotEndsIt) {
  TempFolder dir;
  std::string path = dir.Folder() + "MSG_1.eml";
  // A "." line would end the message for ParseSpoolText; here the To after it still counts. The
  // empty line does end the block, so the To in the body is not read.
  WriteFile(path, "From: s@a.org\n.\nTo: t@b.org\n\nTo: body@b.org\n");
  Envelope e = ReadHeaderEnvelope(path);
  EXPECT_EQ(e.sender, "s@a.org");
  EXPECT_EQ(e.recipients, Lines{"t@b.org"});
  EXPECT_FALSE(e.from_smtp);
}

}  // namespace
}  // namespace corvane
