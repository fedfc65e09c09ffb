// Which DNS servers to ask, and how patiently: read from resolv.conf as the C library reads
// it (the first three IPv4 "nameserver" lines in order, "options timeout:N attempts:N"), or
// one server named for tests.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct NameServer {
  std::string ip;
  unsigned port = 53;
  bool operator==(const NameServer&) const = default;
};

struct ResolverConfig {
  std::vector<NameServer> servers;          // asked in this order; none: nothing is asked
  std::chrono::milliseconds timeout{5000};  // per query to one server
  int attempts = 2;                         // rounds over all servers
  // The whole lookup at most, whatever the file asks: a client waits for it in its session.
  std::chrono::milliseconds total_limit{30000};
};

// The C library's rules: at most three servers, IPv6 servers skipped (the lookups are
// IPv4), a file without one means the local server 127.0.0.1; timeout 1..30 s, attempts 1..5.
ResolverConfig ParseResolvConf(std::string_view text);

// ParseResolvConf of the file; an unreadable file counts as an empty one.
ResolverConfig ReadResolvConf(const std::string& path = "/etc/resolv.conf");

// "IP" or "IP:PORT" (an IPv4 address, a port 1..65535); nothing when malformed.
std::optional<NameServer> ParseNameServer(std::string_view text);

}  // namespace corvane
