// DNS messages (RFC 1035) for A-record questions: building a query and reading a reply,
// bounds-checked so a malformed reply is refused, never read past its end.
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
  std::uint32_t ttl = 0;
  std::string data;  // the raw record data

  // "a.b.c.d" for an A record of 4 bytes, else empty.
  std::string Ipv4() const;
};

struct DnsReply {
  std::uint16_t id = 0;
  int rcode = 0;
  std::vector<DnsRecord> records;  // answer, authority and additional sections in order
  std::size_t answer_count = 0;    // the first answer_count of records are answers
};

// Recursion desired, one question of `type` (1 = A), class IN. Throws std::invalid_argument
// for a name that cannot be encoded (a label over 63 bytes, a name over 253).
std::string BuildDnsQuery(std::uint16_t id, std::string_view name, std::uint16_t type = 1);

// nullopt for anything malformed.
std::optional<DnsReply> ParseDnsReply(std::string_view message);

}  // namespace corvane
