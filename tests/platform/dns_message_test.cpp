/*
 * Builds DNS messages byte by byte and checks how queries are written, replies are parsed and the
 * lifetime of a negative answer is found. The helpers stack up: Reply turns a query into a reply
 * and appends records, Record and SoaData make those records, and Sections sets the counts that
 * divide them into answer, authority and additional. Because the question stays in place, its name
 * begins at offset 12, right after the header, and records can point back to it.
 */
#include "platform/dns_message.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvane {
namespace {

// Turns a query into its reply by patching the header: 0x81 marks a response with recursion
// desired, and 0x80 in the next byte says recursion is available and leaves the low four bits for
// the code. Only the low byte of the answer count is set, so counts stay below 256. The count
// isn't checked against the records, which lets a test pass a mismatch.
std::string Reply(std::uint16_t id, int rcode, const std::string& answers_section, int answers) {
  std::string m = BuildDnsQuery(id, "2.0.0.127.bl.example");
  m[2] = static_cast<char>(0x81);
  m[3] = static_cast<char>(0x80 | rcode);
  m[7] = static_cast<char>(answers);
  return m + answers_section;
}

// An answer that points back at the question's name (offset 12).
std::string Answer(std::uint16_t type, const std::string& data) {
  std::string a = "\xc0\x0c";
  a += static_cast<char>(type >> 8);
  a += static_cast<char>(type & 0xFF);
  // Class 1 and a TTL of 0x0E10, 3600 seconds. The length is given because the bytes include
  // zeros.
  a += std::string("\x00\x01\x00\x00\x0e\x10", 6);
  a += static_cast<char>(data.size() >> 8);
  a += static_cast<char>(data.size() & 0xFF);
  return a + data;
}

// Most significant byte first, as DNS sends its numbers: 120 gives 00 00 00 78.
std::string U32(std::uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
  return out;
}

// A record named by a pointer to the question, with its own TTL and class.
std::string Record(std::uint16_t type, std::uint32_t ttl, const std::string& data, std::uint16_t klass = 1) {
  std::string r = "\xc0\x0c";
  // Type first, then class, two bytes each: an SOA of class 1 gives 00 06 00 01.
  for (std::uint16_t v : {type, klass}) r += std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
  r += U32(ttl);
  r += static_cast<char>(data.size() >> 8);
  r += static_cast<char>(data.size() & 0xFF);
  return r + data;
}

// An SOA's data: the two names as given, then SERIAL, REFRESH, RETRY, EXPIRE and MINIMUM.
const std::string kPointedNames("\xc0\x0c\xc0\x0c", 4);
// With the default names this is 24 bytes: two pointers of 2 bytes and five numbers of 4.
std::string SoaData(std::uint32_t minimum, const std::string& names = kPointedNames) {
  return names + U32(2026) + U32(7200) + U32(900) + U32(1209600) + U32(minimum);
}

// Reply() with its records split into answer, authority and additional sections.
std::string Sections(int rcode, const std::string& records, int answers, int authority, int additional = 0) {
  std::string m = Reply(7, rcode, records, answers);
  m[9] = static_cast<char>(authority);
  m[11] = static_cast<char>(additional);
  return m;
}

TEST(DnsMessage, QueryAsksOneARecordWithRecursion) {
  const unsigned char expected[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 2, 'b', 'c', 0, 0, 1, 0, 1};
  EXPECT_EQ(BuildDnsQuery(0x1234, "a.bc"), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
  // A label may have at most 63 bytes, so 64 is the first length to refuse. The empty label in
  // "a..b" would be written as a zero byte, which ends a name.
  std::string long_label(64, 'x');
  long_label += ".org";
  EXPECT_THROW(BuildDnsQuery(1, long_label), std::invalid_argument);
  EXPECT_THROW(BuildDnsQuery(1, "a..b"), std::invalid_argument);
}

TEST(DnsMessage, ReadsAnswersAndRefusesMalformedReplies) {
  auto reply = ParseDnsReply(
      Reply(7, 0, Answer(1, std::string("\x7f\x00\x00\x02", 4)) + Answer(1, std::string("\x7f\x00\x00\x04", 4)), 2));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 7);
  ASSERT_EQ(reply->answer_count, 2u);
  EXPECT_EQ(reply->records[0].name, "2.0.0.127.bl.example");
  EXPECT_EQ(reply->records[0].Ipv4(), "127.0.0.2");
  EXPECT_EQ(reply->records[1].Ipv4(), "127.0.0.4");
  EXPECT_EQ(ParseDnsReply(Reply(7, 3, "", 0))->rcode, 3);

  std::string good = Reply(7, 0, Answer(1, std::string("\x7f\x00\x00\x02", 4)), 1);
  std::string negative = Sections(3, Record(6, 3600, SoaData(120)), 0, 1);
  ASSERT_TRUE(ParseDnsReply(negative));
  // Both messages end with the last byte of their last record, so every shorter prefix lacks
  // something and must be refused. The second one takes the cuts through the authority section.
  for (const std::string& whole : {good, negative}) {
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
      EXPECT_FALSE(ParseDnsReply(whole.substr(0, cut))) << "cut at " << cut << " of " << whole.size();
    }
  }
  // The reader must give up on a pointer that leads to itself; following it without a bound would
  // never end.
  std::string loop = Reply(7, 0, std::string("\xc0\x0c", 2), 1);
  loop[12] = static_cast<char>(0xc0);  // the question's name points at itself
  loop[13] = 12;
  EXPECT_FALSE(ParseDnsReply(loop));
}

TEST(DnsMessage, ReadsEachRecordsTtlAndTakesATopBitAsZero) {
  const std::string address("\x7f\x00\x00\x02", 4);
  const struct {
    // 0x7FFFFFFF is the largest TTL taken as sent; from 0x80000000 on it reads as 0.
    std::uint32_t sent, read;
  } cases[] = {{30, 30}, {0, 0}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000, 0}, {0xFFFFFFFF, 0}};
  for (const auto& c : cases) {
    auto reply = ParseDnsReply(Reply(7, 0, Record(1, c.sent, address), 1));
    ASSERT_TRUE(reply) << c.sent;
    EXPECT_EQ(reply->records[0].ttl, c.read) << c.sent;
  }
}

// The negative TTL comes only from a well-formed SOA of the authority section; a hostile
// or broken one gives none and leaves the rest of the reply standing.
TEST(DnsMessage, TheNegativeTtlIsTheAuthoritySoasTtlOrMinimumWhicheverIsSmaller) {
  const std::string base = Reply(7, 3, "", 0);
  // A record has 12 bytes before its data: name pointer 2, type 2, class 2, TTL 4 and length 2.
  // The reply without records is 38 bytes long, so the data begins at 50 and the self-pointer is
  // C0 32.
  const std::size_t data_at = base.size() + 12;  // where the first record's data begins
  const std::string self{static_cast<char>(0xc0 | data_at >> 8), static_cast<char>(data_at & 0xFF)};
  // The first name takes 12 bytes and the second 14. Some cases below cut at 12, between the two.
  const std::string written_out("\2ns\7example\0\4host\7example\0", 26);
  // The two numbers treat the top bit differently: a TTL of 0x80000010 counts as 0 and wins as the
  // smaller, while a MINIMUM of 0xFFFFFFFF stays large, so the TTL of 3600 wins. The case that is
  // a number short keeps 20 of 24 bytes, which is everything but MINIMUM.
  const struct {
    const char* what;
    std::string message;
    // Empty means that no lifetime was found, which differs from a lifetime of 0.
    std::optional<std::uint32_t> ttl;
  } cases[] = {
      {"TTL above MINIMUM", Sections(3, Record(6, 3600, SoaData(120)), 0, 1), 120},
      {"TTL below MINIMUM", Sections(3, Record(6, 60, SoaData(120)), 0, 1), 60},
      {"no data, NOERROR", Sections(0, Record(6, 3600, SoaData(120)), 0, 1), 120},
      {"names written out", Sections(3, Record(6, 3600, SoaData(120, written_out)), 0, 1), 120},
      {"TTL with the top bit", Sections(3, Record(6, 0x80000010, SoaData(120)), 0, 1), 0},
      {"MINIMUM with the top bit", Sections(3, Record(6, 3600, SoaData(0xFFFFFFFF)), 0, 1), 3600},
      {"the first SOA of two", Sections(3, Record(6, 60, SoaData(60)) + Record(6, 3600, SoaData(120)), 0, 2), 60},
      {"after an NS record", Sections(3, Record(2, 9, kPointedNames.substr(2)) + Record(6, 99, SoaData(120)), 0, 2),
       99},
      {"no SOA", Sections(3, "", 0, 0), std::nullopt},
      {"SOA among the answers", Sections(0, Record(6, 3600, SoaData(120)), 1, 0), std::nullopt},
      {"SOA among the additional records", Sections(3, Record(6, 3600, SoaData(120)), 0, 0, 1), std::nullopt},
      {"SOA of class CH", Sections(3, Record(6, 3600, SoaData(120), 3), 0, 1), std::nullopt},
      {"empty data", Sections(3, Record(6, 3600, ""), 0, 1), std::nullopt},
      {"a number short", Sections(3, Record(6, 3600, SoaData(120).substr(0, 20)), 0, 1), std::nullopt},
      {"a byte over", Sections(3, Record(6, 3600, SoaData(120) + '\0'), 0, 1), std::nullopt},
      {"a name cut by the data's end", Sections(3, Record(6, 3600, "\2ns"), 0, 1), std::nullopt},
      {"a name past the data",
       Sections(3, Record(6, 3600, written_out.substr(0, 12)) + SoaData(120, written_out.substr(12)), 0, 1),
       std::nullopt},
      {"a name pointing forward", Sections(3, Record(6, 3600, SoaData(120, "\xc0\x7f\xc0\x0c")), 0, 1), std::nullopt},
      {"a name pointing at itself", Sections(3, Record(6, 3600, SoaData(120, self + self)), 0, 1), std::nullopt},
  };
  for (const auto& c : cases) {
    auto reply = ParseDnsReply(c.message);
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(NegativeAnswerTtl(*reply), c.ttl) << c.what;
  }
}

}  // namespace
}  // namespace corvane
