// A listening IPv4 TCP socket whose blocking accept can be ended from another thread.
#pragma once

#include <poll.h>

#include <chrono>
#include <span>
#include <string>

#include "platform/file_io.h"

namespace corvane {

class TcpListener {
 public:
  // Binds and listens. Throws std::system_error with the platform's text when the address
  // is not of this machine, the port is in use or the address is no IPv4 address.
  TcpListener(const std::string& address, unsigned port, int backlog);
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // A failed accept for want of descriptors or memory waits this long before the next try.
  static constexpr std::chrono::milliseconds kResourceBackoff{100};

  // Waits up to `timeout` for a connection. Returns its descriptor, or -1 on time-out, on a
  // passing accept error (after the back-off when descriptors or memory ran out), or once
  // Wake was called.
  int Accept(std::chrono::milliseconds timeout) { return Accept(timeout, {}); }
  // The same, waiting on `others` too (a listener thread that also serves its connections):
  // returns -1 when one of them is ready first, its `revents` set.
  int Accept(std::chrono::milliseconds timeout, std::span<pollfd> others);

  // How often accept failed for want of descriptors or memory; listener thread only.
  unsigned long ResourceFailures() const { return resource_failures_; }

  // Makes a waiting and every later Accept return -1 at once.
  void Wake();

  unsigned Port() const { return port_; }

 private:
  UniqueFd fd_;
  UniqueFd wake_fd_;
  unsigned port_ = 0;
  unsigned long resource_failures_ = 0;
};

}  // namespace corvane
