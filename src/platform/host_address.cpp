#include "platform/host_address.h"

#include "platform/dns_client.h"
#include "platform/dns_message.h"
#include "platform/shared_random.h"

namespace corvane {

std::string ResolveHostAddress(const std::string& server, const std::string& name, const HostAddressQuery& query) {
  try {
    if (name.empty()) return {};
    std::optional<DnsSocket> socket = DnsSocket::Connect(server, query.port);
    if (!socket) return {};
    auto id = static_cast<std::uint16_t>(DrawSharedRandom(65536));
    if (!socket->Send(BuildDnsQuery(id, name))) return {};
    // One reply decides: whatever it holds, nothing else is waited for.
    std::optional<std::string> datagram = socket->Receive(query.wait, query.cancel);
    if (!datagram || datagram->size() <= 4) return {};
    const bool is_response = (static_cast<unsigned char>((*datagram)[2]) & 0x80) != 0;
    std::optional<DnsReply> reply = ParseDnsReply(*datagram);
    // Only the answer section answers: an address from the other sections is no reply.
    if (!is_response || !reply || reply->id != id || reply->rcode != 0 || reply->answer_count == 0) return {};
    const DnsRecord& first = reply->records.front();
    if (first.type != 1 || first.klass != 1) return {};
    return first.Ipv4();
  } catch (const std::exception&) {
    return {};  // a name that cannot be asked for
  }
}

}  // namespace corvane
