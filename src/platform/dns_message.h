// DNS messages (RFC 1035) for A-record questions: building a query and reading a reply,
// bounds-checked so a malformed reply is refused, never read past its end. The reply keeps
// what a cache needs: each record's TTL and an SOA record's MINIMUM (RFC 2308).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct DnsRecord {
  std::string name;
  std::uint16_t type = 0;
  std::uint16_t klass = 0;
  std::uint32_t ttl = 0;  // seconds; a TTL with the top bit set reads as 0, as resolvers do
  std::string data;       // the raw record data
  // An SOA record's MINIMUM, when its data holds exactly two names and five numbers; an SOA
  // that does not read so has none, and the rest of the reply stands.
  std::optional<std::uint32_t> soa_minimum;

  // "a.b.c.d" for an A record of 4 bytes, else empty.
  std::string Ipv4() const;
};

struct DnsReply {
  std::uint16_t id = 0;
  int rcode = 0;
  std::vector<DnsRecord> records;   // answer, authority and additional sections in order
  std::size_t answer_count = 0;     // the first answer_count of records are answers
  std::size_t authority_count = 0;  // the next authority_count are the authority section
};

// How long a negative answer (NXDOMAIN, or no record of the type asked) may be kept: the
// smaller of the TTL and the MINIMUM of the first SOA of the authority section. Nothing
// without one: a negative answer without an SOA is not to be kept at all.
std::optional<std::uint32_t> NegativeAnswerTtl(const DnsReply& reply);

// Recursion desired, one question of `type` (1 = A), class IN. Throws std::invalid_argument
// for a name that cannot be encoded (a label over 63 bytes, a name over 253).
std::string BuildDnsQuery(std::uint16_t id, std::string_view name, std::uint16_t type = 1);

// nullopt for anything malformed.
std::optional<DnsReply> ParseDnsReply(std::string_view message);

}  // namespace corvane
