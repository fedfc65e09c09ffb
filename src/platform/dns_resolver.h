// A stub resolver for A questions: asks the configured servers in order, round after round,
// as the C library does, and gives the first reply that answers the question.
#pragma once

#include <optional>
#include <string_view>

#include "platform/cancel_signal.h"
#include "platform/dns_message.h"
#include "platform/name_servers.h"

namespace corvane {

// Each query has a fresh identifier from the shared generator and its own socket, so
// concurrent lookups never share state. A reply counts when it is a response to our
// identifier; NOERROR and NXDOMAIN end the lookup, a server failure or refusal moves on to
// the next server, as does a server that gives no reply within the time-out. Nothing when
// no server answered, the name cannot be asked for, or `cancel` was raised; the wait is
// at most attempts x servers x timeout, and a stop ends it at once.
std::optional<DnsReply> ResolveA(const ResolverConfig& config, std::string_view name,
                                 const CancelSignal* cancel = nullptr);

}  // namespace corvane
