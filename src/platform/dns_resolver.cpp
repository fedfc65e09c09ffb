#include "platform/dns_resolver.h"

#include <chrono>
#include <stdexcept>

#include "platform/dns_client.h"
#include "platform/shared_random.h"

namespace corvane {

namespace {

enum class Asked { kAnswered, kNextServer, kStopped };

Asked AskOne(const NameServer& server, std::string_view name, std::chrono::milliseconds timeout,
             const CancelSignal* cancel, std::optional<DnsReply>& answer) {
  std::optional<DnsSocket> socket = DnsSocket::Connect(server.ip, server.port);
  if (!socket) return Asked::kNextServer;
  const auto id = static_cast<std::uint16_t>(DrawSharedRandom(65536));
  if (!socket->Send(BuildDnsQuery(id, name))) return Asked::kNextServer;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Asked::kNextServer;
    std::optional<std::string> datagram = socket->Receive(left, cancel);
    if (cancel != nullptr && cancel->Raised()) return Asked::kStopped;
    if (!datagram) return Asked::kNextServer;  // time-out, or the server's port is closed
    if (datagram->size() < 4 || (static_cast<unsigned char>((*datagram)[2]) & 0x80) == 0) continue;
    std::optional<DnsReply> reply = ParseDnsReply(*datagram);
    if (!reply || reply->id != id) continue;  // not the reply to this query: keep waiting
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
  for (int round = 0; round < config.attempts; ++round) {
    for (const NameServer& server : config.servers) {
      std::optional<DnsReply> answer;
      switch (AskOne(server, name, config.timeout, cancel, answer)) {
        case Asked::kAnswered: return answer;
        case Asked::kStopped: return std::nullopt;
        case Asked::kNextServer: break;
      }
    }
  }
  return std::nullopt;
}

}  // namespace corvane
