#include "delivery/exchanger_socket_link.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_io.h"

namespace corvane {

namespace {

constexpr std::chrono::milliseconds kHandshakeTimeout{std::chrono::seconds(60)};

}  // namespace

int ConnectToExchanger(const std::string& host, int port, std::chrono::milliseconds timeout,
                       const CancelSignal* cancel) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    throw DialogueError("connect", "cannot resolve " + host, 0, true);
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int fd = socket.Get();
  if (fd < 0) throw DialogueError("connect", std::strerror(errno), 0, true);
  // Every write is a whole batch of commands or of text: nothing is gained by holding a
  // small one back for the peer's acknowledgement.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
    throw DialogueError("connect", std::strerror(errno), 0, true);
  }
  pollfd p[2] = {{fd, POLLOUT, 0}, {cancel ? cancel->Descriptor() : -1, POLLIN, 0}};
  int ready;
  do {
    ready = ::poll(p, cancel ? 2 : 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (cancel && (p[1].revents & POLLIN) != 0) throw Cancelled("Cancelled");
  int error = 0;
  socklen_t len = sizeof error;
  if (ready > 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
  if (ready <= 0 || error != 0) {
    throw DialogueError("connect", ready <= 0 ? "timed out" : std::strerror(error), 0, true);
  }
  return socket.Release();
}

// Bytes the exchanger sent after its 220 and before the handshake are dropped, never read
// as replies.
void SocketLink::StartTls(const ExchangerAccount& account) {
  tls_ = std::make_unique<TlsConnection>(connection_, account.tls, TlsConnection::Role::kClient, account.host);
  reader_.SwitchTo(*tls_);
  active_ = tls_.get();
  // A peer that stalls the handshake is not waited on as long as for a reply.
  auto timeout = std::min(timeouts_.reply, kHandshakeTimeout);
  if (deadline_) {
    timeout =
        std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now()),
                   std::chrono::milliseconds(0), timeout);
  }
  try {
    tls_->Handshake(timeout);
  } catch (const Cancelled&) {
    throw;
  } catch (const ConnectionError& error) {
    // Reset, stalled or refused: in every case the handshake is what failed.
    throw TlsFailed(dynamic_cast<const ReadTimeout*>(&error) || dynamic_cast<const WriteTimeout*>(&error)
                        ? std::string("the TLS handshake took too long")
                        : std::string(error.what()));
  }
}

ExchangerReply SocketLink::ReadBy(const std::string& step,
                                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) deadline = deadline_;
  ExchangerReply reply;
  const auto line_timeout = reader_.LineTimeout();
  // Each line's wait is cut to the deadline; the reader's own time-out comes back after.
  struct Restore {
    LineReader& reader;
    std::chrono::milliseconds timeout;
    ~Restore() { reader.SetLineTimeout(timeout); }
  } restore{reader_, line_timeout};
  while (true) {
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      reader_.SetLineTimeout(std::clamp(left, std::chrono::milliseconds(0), line_timeout));
    }
    if (AddReplyLine(reply, reader_.ReadLine(), step)) return reply;
  }
}

// A stop meanwhile still waits for the reply, at most the grace for the whole reply, so a
// message the exchanger takes at that moment is known as taken; anything else counts as
// stopped.
ExchangerReply SocketLink::ReadEndOfData(const std::string& step) {
  reader_.SetLineTimeout(timeouts_.end_of_data);
  try {
    ExchangerReply reply = ReadBy(step, std::nullopt);
    reader_.SetLineTimeout(timeouts_.reply);
    return reply;
  } catch (const Cancelled&) {
    cancelled_in_grace_ = true;
  }
  connection_.SetCancel(nullptr);
  try {
    ExchangerReply reply = ReadBy(step, std::chrono::steady_clock::now() + timeouts_.stop_grace);
    connection_.SetCancel(cancel_);
    return reply;
  } catch (const ConnectionError&) {
    connection_.SetCancel(cancel_);
    throw Cancelled("Cancelled");
  }
}

}  // namespace corvane
