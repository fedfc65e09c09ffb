#include "platform/dns_resolver.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/dns_client.h"
#include "platform/shared_random.h"

namespace corvane {

namespace {

enum class Asked { kAnswered, kNextServer, kStopped };

// An identifier nobody can foresee: a forged reply must guess it (and the source port).
std::uint16_t QueryId() {
  std::uint16_t id = 0;
  if (getrandom(&id, sizeof id, 0) == static_cast<ssize_t>(sizeof id)) return id;
  return static_cast<std::uint16_t>(DrawSharedRandom(65536));
}

Asked AskOne(const NameServer& server, std::string_view name, std::chrono::steady_clock::time_point deadline,
             const CancelSignal* cancel, std::optional<DnsReply>& answer) {
  std::optional<DnsSocket> socket = DnsSocket::Connect(server.ip, server.port);
  if (!socket) return Asked::kNextServer;
  const std::uint16_t id = QueryId();
  const std::string query = BuildDnsQuery(id, name);
  if (!socket->Send(query)) return Asked::kNextServer;
  const std::string_view question = std::string_view(query).substr(12);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Asked::kNextServer;
    std::optional<std::string> datagram = socket->Receive(left, cancel);
    if (cancel != nullptr && cancel->Raised()) return Asked::kStopped;
    if (!datagram) return Asked::kNextServer;  // time-out, or the server's port is closed
    // A reply to this very query: a response, one question, the question asked.
    if (datagram->size() < 12 + question.size() || (static_cast<unsigned char>((*datagram)[2]) & 0x80) == 0 ||
        (*datagram)[4] != 0 || (*datagram)[5] != 1 ||
        std::string_view(*datagram).substr(12, question.size()) != question) {
      continue;
    }
    std::optional<DnsReply> reply = ParseDnsReply(*datagram);
    if (!reply || reply->id != id) continue;  // not the reply to this query: keep waiting
    // Cut short (TC): what it holds may not be all of the answer; ask the next server.
    if ((static_cast<unsigned char>((*datagram)[2]) & 0x02) != 0) return Asked::kNextServer;
    if (reply->rcode != 0 && reply->rcode != 3) return Asked::kNextServer;  // failure, refusal
    answer = std::move(reply);
    return Asked::kAnswered;
  }
}

}  // namespace

std::optional<DnsReply> ResolveA(const ResolverConfig& config, std::string_view name, const CancelSignal* cancel) {
  try {
    BuildDnsQuery(0, name);  // a name that cannot be asked for asks nothing
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  const auto now = std::chrono::steady_clock::now();
  const auto end = now + config.total_limit;
  for (int round = 0; round < config.attempts; ++round) {
    for (const NameServer& server : config.servers) {
      const auto start = std::chrono::steady_clock::now();
      if (start >= end) return std::nullopt;
      std::optional<DnsReply> answer;
      switch (AskOne(server, name, std::min(start + config.timeout, end), cancel, answer)) {
        case Asked::kAnswered: return answer;
        case Asked::kStopped: return std::nullopt;
        case Asked::kNextServer: break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace corvane
