// Where the shared lists' Redis listens, as the [Cluster] Redis setting names it:
// "host:port", "[IPv6]:port", "host" (port 6379), or the absolute path of a Unix socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct RedisAddress {
  std::string host;  // empty for a Unix socket
  unsigned port = 0;
  std::string socket_path;  // empty for TCP

  std::string Text() const;  // as a status line names it
  bool operator==(const RedisAddress&) const = default;
};

inline constexpr unsigned kDefaultRedisPort = 6379;

// Nothing for text that names no address (an empty host, a port that is no number from 1
// to 65535, a character no host name has).
std::optional<RedisAddress> ParseRedisAddress(std::string_view text);

}  // namespace corvane
