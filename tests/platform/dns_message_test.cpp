#include "platform/dns_message.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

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
  a += std::string("\x00\x01\x00\x00\x0e\x10", 6);
  a += static_cast<char>(data.size() >> 8);
  a += static_cast<char>(data.size() & 0xFF);
  return a + data;
}

TEST(DnsMessage, QueryAsksOneARecordWithRecursion) {
  const unsigned char expected[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 'a', 2, 'b', 'c', 0, 0, 1, 0, 1};
  EXPECT_EQ(BuildDnsQuery(0x1234, "a.bc"), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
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
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    EXPECT_FALSE(ParseDnsReply(good.substr(0, cut))) << "cut at " << cut;
  }
  std::string loop = Reply(7, 0, std::string("\xc0\x0c", 2), 1);
  loop[12] = static_cast<char>(0xc0);  // the question's name points at itself
  loop[13] = 12;
  EXPECT_FALSE(ParseDnsReply(loop));
}

}  // namespace
}  // namespace corvane
