#include "platform/socket_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace

SocketConnection::SocketConnection(int fd) : fd_(fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) peer_ = EndpointOf(addr);
  len = sizeof addr;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) local_ = EndpointOf(addr);
}

SocketConnection::~SocketConnection() { ::close(fd_); }

std::size_t SocketConnection::Read(char* buffer, std::size_t size,
                                   std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  while (true) {
    int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw ConnectionError(ErrorText("poll"));
    }
    if (ready == 0) throw ReadTimeout("Timeout");
    break;
  }
  while (true) {
    ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    throw ConnectionError(ErrorText("recv"));
  }
}

void SocketConnection::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ConnectionError(ErrorText("send"));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void SocketConnection::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace corvane
