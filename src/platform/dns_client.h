// One DNS server over UDP: a connected socket that sends a query as one datagram and takes
// the replies one datagram (at most 8192 bytes) at a time, each wait bounded and ended at
// once by a stop request.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cancel_signal.h"
#include "platform/file_io.h"

namespace corvane {

class DnsSocket {
 public:
  static constexpr std::size_t kMaxReply = 8192;

  // Nothing when `ip` is no IPv4 address or no socket can be made.
  static std::optional<DnsSocket> Connect(const std::string& ip, unsigned port);

  bool Send(std::string_view query);
  // The next datagram within `wait`; nothing on a time-out, an error (an ICMP refusal
  // included) or a stop.
  std::optional<std::string> Receive(std::chrono::milliseconds wait, const CancelSignal* cancel = nullptr);

 private:
  explicit DnsSocket(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace corvane
