#include "platform/tcp_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

namespace corvane {

namespace {

in_addr ResolveIpv4(const std::string& address) {
  in_addr out{};
  if (inet_pton(AF_INET, address.c_str(), &out) == 1) return out;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(address.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    throw std::system_error(EADDRNOTAVAIL, std::generic_category(),
                            "Could not bind socket. Unknown address " + address);
  }
  out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return out;
}

[[noreturn]] void ThrowBind(int error, const std::string& address, unsigned port) {
  throw std::system_error(error, std::generic_category(),
                          "Could not bind socket " + address + ":" + std::to_string(port));
}

}  // namespace

TcpListener::TcpListener(const std::string& address, unsigned port, int backlog) {
  if (port > 65535) ThrowBind(EINVAL, address, port);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr = ResolveIpv4(address);

  fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_) ThrowBind(errno, address, port);
  int one = 1;
  ::setsockopt(fd_.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_.Get(), backlog) != 0) {
    ThrowBind(errno, address, port);
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  wake_fd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd_) ThrowBind(errno, address, port);
}

int TcpListener::Accept(std::chrono::milliseconds timeout, std::span<pollfd> others) {
  // The listener and the wake first, then the others; a few in all.
  std::vector<pollfd> p = {{fd_.Get(), POLLIN, 0}, {wake_fd_.Get(), POLLIN, 0}};
  p.insert(p.end(), others.begin(), others.end());
  int ready = ::poll(p.data(), p.size(), static_cast<int>(timeout.count()));
  for (std::size_t i = 0; i < others.size(); ++i) others[i].revents = ready > 0 ? p[i + 2].revents : short{0};
  if (ready <= 0 || (p[1].revents & POLLIN) != 0 || (p[0].revents & POLLIN) == 0) return -1;
  int client = ::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
  if (client >= 0) {
    // Every reply is one whole write; a TLS flight and the reply after it are two, and the
    // second must not wait for the client's delayed acknowledgement of the first.
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return client;
  }
  if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
    // The waiting connection stays queued and poll would report it again at once: pause
    // instead of spinning, and let a Wake end the pause.
    ++resource_failures_;
    ::poll(&p[1], 1, static_cast<int>(kResourceBackoff.count()));
  }
  return -1;
}

void TcpListener::Wake() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_.Get(), &one, sizeof one);
}

}  // namespace corvane
