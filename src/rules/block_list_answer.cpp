/*
 * Turns one parsed DNS reply into a verdict and a keeping time: the answer's A records settle
 * both, and a reply without one falls back to its negative TTL before the cap is applied.
 */
#include "rules/block_list_answer.h"

#include <algorithm>
#include <optional>

namespace corvane {

namespace {

constexpr int kNoError = 0;
constexpr int kNameError = 3;

bool IsInternetA(const DnsRecord& record) { return record.type == 1 && record.klass == 1; }

}  // namespace

BlockListAnswer ReadBlockListAnswer(const DnsReply& reply) {
  BlockListAnswer out;
  if (reply.rcode != kNoError && reply.rcode != kNameError) return out;
  std::optional<std::uint32_t> ttl;
  if (reply.rcode == kNoError) {
    const std::size_t answers = std::min(reply.answer_count, reply.records.size());
    for (std::size_t i = 0; i < answers; ++i) {
      const DnsRecord& record = reply.records[i];
      if (!IsInternetA(record)) continue;
      if (record.Ipv4() == "127.0.0.2") out.listed = true;
      ttl = std::min(ttl.value_or(record.ttl), record.ttl);
    }
  }
  if (!ttl) ttl = NegativeAnswerTtl(reply);
  const std::chrono::seconds cap = out.listed ? kMaxKeepListed : kMaxKeepNotListed;
  // With no TTL at all this is 0. Listed with TTLs 7200 and 5400: the smaller, 5400, is cut to
  // 3600.
  out.keep_for = std::min(std::chrono::seconds(ttl.value_or(0)), cap);
  return out;
}

}  // namespace corvane
