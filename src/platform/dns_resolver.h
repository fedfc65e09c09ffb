// A stub resolver for A questions: asks the configured servers in order, round after round,
// as the C library does, and gives the first reply that answers the question.
#pragma once

#include <optional>
#include <string_view>

#include "platform/cancel_signal.h"
#include "platform/dns_message.h"
#include "platform/name_servers.h"

namespace corvane {

// Each query has an unforeseeable identifier and its own socket (so its own source port),
// and concurrent lookups share nothing. A reply counts when it is a response to our
// identifier that repeats our question; NOERROR and NXDOMAIN end the lookup; a server
// failure or refusal, a reply cut short (TC), or no reply within the time-out move on to
// the next server. Nothing when no server answered, the name cannot be asked for, or
// `cancel` was raised. The wait is at most attempts x servers x timeout and never over
// the total limit; a stop ends it at once.
std::optional<DnsReply> ResolveA(const ResolverConfig& config, std::string_view name,
                                 const CancelSignal* cancel = nullptr);

}  // namespace corvane
