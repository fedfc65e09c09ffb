/*
 * Checks how a parsed DNS reply becomes a verdict and a time to keep it. Replies are built by hand
 * from A, SOA and alias records, so no socket or clock is involved. A listed verdict lives by the
 * A records' TTL, a negative one by the SOA, each under its own cap.
 */
#include "rules/block_list_answer.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Builds an address record whose data is the four raw bytes of the dotted text, as they would
// stand in a packet.
DnsRecord A(const char* address, std::uint32_t ttl) {
  DnsRecord record{.name = "q", .type = 1, .klass = 1, .ttl = ttl, .data = {}, .soa_minimum = {}};
  unsigned a = 0, b = 0, c = 0, d = 0;
  std::sscanf(address, "%u.%u.%u.%u", &a, &b, &c, &d);
  record.data = {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
  return record;
}

DnsRecord Soa(std::uint32_t ttl, std::uint32_t minimum) {
  return {.name = "zone", .type = 6, .klass = 1, .ttl = ttl, .data = {}, .soa_minimum = minimum};
}

// All records lie in one list, answers first, and the two counts mark where each section ends. The
// counts are taken before the vector is moved from.
DnsReply Reply(int rcode, std::vector<DnsRecord> answers, std::vector<DnsRecord> authority = {}) {
  DnsReply reply{
      .id = 1, .rcode = rcode, .records = {}, .answer_count = answers.size(), .authority_count = authority.size()};
  reply.records = std::move(answers);
  reply.records.insert(reply.records.end(), authority.begin(), authority.end());
  return reply;
}

TEST(BlockListAnswer, TheVerdictIsKeptForTheRepliesTtlUnderItsKindsCap) {
  DnsRecord alias{.name = "q", .type = 5, .klass = 1, .ttl = 5, .data = "x", .soa_minimum = {}};
  const struct {
    const char* what;
    DnsReply reply;
    bool listed;
    std::chrono::seconds keep_for;
  } cases[] = {
      {"listed", Reply(0, {A("127.0.0.2", 30)}), true, 30s},
      {"the smallest A TTL", Reply(0, {A("127.0.0.3", 20), A("127.0.0.2", 600)}), true, 20s},
      {"an alias's TTL does not count", Reply(0, {alias, A("127.0.0.2", 600)}), true, 600s},
      {"listed for longer than the hour", Reply(0, {A("127.0.0.2", 86400)}), true, kMaxKeepListed},
      {"listed, TTL 0", Reply(0, {A("127.0.0.2", 0)}), true, 0s},
      {"listed, an SOA beside", Reply(0, {A("127.0.0.2", 30)}, {Soa(3600, 900)}), true, 30s},
      {"another address", Reply(0, {A("127.0.0.3", 30)}), false, 30s},
      {"another address for long", Reply(0, {A("127.0.0.3", 86400)}), false, kMaxKeepNotListed},
      {"NXDOMAIN, SOA", Reply(3, {}, {Soa(3600, 120)}), false, 120s},
      {"NXDOMAIN, SOA TTL below MINIMUM", Reply(3, {}, {Soa(90, 120)}), false, 90s},
      {"NXDOMAIN, SOA for long", Reply(3, {}, {Soa(86400, 86400)}), false, kMaxKeepNotListed},
      {"NXDOMAIN, no SOA", Reply(3, {}), false, 0s},
      {"NXDOMAIN with a listed record", Reply(3, {A("127.0.0.2", 30)}, {Soa(3600, 120)}), false, 120s},
      {"no A record, SOA", Reply(0, {alias}, {Soa(3600, 120)}), false, 120s},
      {"no A record, no SOA", Reply(0, {}), false, 0s},
      {"a server failure", Reply(2, {A("127.0.0.2", 30)}, {Soa(3600, 120)}), false, 0s},
      {"a refusal", Reply(5, {}, {Soa(3600, 120)}), false, 0s},
  };
  for (const auto& c : cases) {
    BlockListAnswer answer = ReadBlockListAnswer(c.reply);
    EXPECT_EQ(answer.listed, c.listed) << c.what;
    EXPECT_EQ(answer.keep_for, c.keep_for) << c.what;
  }
}

}  // namespace
}  // namespace corvane
