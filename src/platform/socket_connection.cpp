#include "platform/socket_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane {

namespace {

Endpoint EndpointOf(const sockaddr_storage& addr) {
  Endpoint e;
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    e.ip = text;
    e.port = ntohs(in.sin_port);
  }
  return e;
}

std::string ErrorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
}

}  // namespace

SocketConnection::SocketConnection(int fd, const CancelSignal* cancel) : fd_(fd), cancel_(cancel) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) peer_ = EndpointOf(addr);
  len = sizeof addr;
  if (getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) local_ = EndpointOf(addr);
}

SocketConnection::~SocketConnection() = default;

bool SocketConnection::Wait(short events, std::chrono::steady_clock::time_point deadline) {
  pollfd p[2] = {{fd_.Get(), events, 0}, {cancel_ ? cancel_->Descriptor() : -1, POLLIN, 0}};
  while (true) {
    int ready = ::poll(p, cancel_ ? 2 : 1, MillisecondsUntil(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw ConnectionError(ErrorText("poll"));
    }
    if (cancel_ && (p[1].revents & POLLIN) != 0) throw Cancelled("Cancelled");
    return ready > 0;
  }
}

std::size_t SocketConnection::Read(char* buffer, std::size_t size, std::chrono::milliseconds timeout) {
  // Read first and wait only when nothing is there: a client that pipelines, or sends its
  // data in a stream, costs one system call a read, not two. A raised cancel signal ends
  // the read at its wait; Stop Server also shuts the socket, which ends it at once.
  while (true) {
    ssize_t n = ::recv(fd_.Get(), buffer, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!Wait(POLLIN, std::chrono::steady_clock::now() + timeout)) throw ReadTimeout("Timeout");
      continue;
    }
    throw ConnectionError(ErrorText("recv"));
  }
}

void SocketConnection::Write(std::string_view bytes, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw ConnectionError(ErrorText("send"));
    // A peer that stops reading fills the socket buffer; it gets the time-out, no more.
    if (!Wait(POLLOUT, deadline)) throw WriteTimeout("Write timeout");
  }
}

void SocketConnection::Shutdown() { ::shutdown(fd_.Get(), SHUT_RDWR); }

}  // namespace corvane
