// The domain lookup of the operator's test page: the address a DNS server gives for a name.
#pragma once

#include <chrono>
#include <string>

#include "platform/cancel_signal.h"

namespace corvane {

struct HostAddressQuery {
  unsigned port = 53;
  std::chrono::milliseconds wait{5000};
  const CancelSignal* cancel = nullptr;  // a stop ends the wait at once
};

// Asks `server` (an IPv4 address) once for the A record of `name`, recursion desired,
// with a random identifier from the shared generator. The dotted address of the reply's
// first record when that is an A record; empty text for everything else (no reply in
// time, another identifier, an error code, a malformed reply, an alias first). Never throws.
std::string ResolveHostAddress(const std::string& server, const std::string& name, const HostAddressQuery& query = {});

}  // namespace corvane
