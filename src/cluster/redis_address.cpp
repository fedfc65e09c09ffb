/*
 * Reads a Redis address from a setting's text and writes it back as text. The first character
 * picks the form, a slash for a socket path and a bracket for an IPv6 address; the TCP forms then
 * share one check of host and port. Nothing is looked up or connected here.
 */
#include "cluster/redis_address.h"

#include <algorithm>

#include "platform/whole_number.h"

namespace corvane {

namespace {
bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':' || c == '_';
}
}  // namespace

std::string RedisAddress::Text() const {
  if (!socket_path.empty()) return socket_path;
  // The parser lets a colon into the host only from brackets, so they go back on: "::1" with 6379
  // gives "[::1]:6379".
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<RedisAddress> ParseRedisAddress(std::string_view text) {
  RedisAddress address;
  if (!text.empty() && text.front() == '/') {
    // A Unix socket's path must fit sockaddr_un's 108 bytes.
    if (text.size() > 107 || text.find('\0') != std::string_view::npos) return std::nullopt;
    address.socket_path = std::string(text);
    return address;
  }
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:6380" close is 4: the host is the 3 characters from 1, and rest is ":6380".
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    if (text.find(':') != colon) return std::nullopt;  // an IPv6 address goes in brackets
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // With "host:" refused here, an empty port further down can only mean that none was written.
    if (port.empty()) return std::nullopt;
  }
  if (host.empty() || host.size() > 253 || !std::all_of(host.begin(), host.end(), IsHostCharacter)) {
    return std::nullopt;
  }
  address.host = std::string(host);
  address.port = kDefaultRedisPort;
  if (!port.empty()) {
    std::optional<std::int32_t> number = ParseWholeNumber(port);
    // The digits are checked on their own, so a sign or a blank is refused whatever
    // ParseWholeNumber accepts.
    if (!number || *number < 1 || *number > 65535 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    address.port = static_cast<unsigned>(*number);
  }
  return address;
}

}  // namespace corvane
