#include "delivery/exchanger_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "delivery/exchanger_dialogue.h"
#include "platform/line_reader.h"
#include "platform/socket_connection.h"
#include "platform/tls_connection.h"

namespace corvane {

namespace {

constexpr std::chrono::milliseconds kHandshakeTimeout{std::chrono::seconds(60)};

int Connect(const std::string& host, int port, std::chrono::milliseconds timeout, const CancelSignal* cancel) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    throw DialogueError("connect", "cannot resolve " + host, 0, true);
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw DialogueError("connect", std::strerror(errno), 0, true);
  // Every write is a whole batch of commands or of text: nothing is gained by holding a
  // small one back for the peer's acknowledgement.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
    int error = errno;
    ::close(fd);
    throw DialogueError("connect", std::strerror(error), 0, true);
  }
  pollfd p[2] = {{fd, POLLOUT, 0}, {cancel ? cancel->Descriptor() : -1, POLLIN, 0}};
  int ready;
  do {
    ready = ::poll(p, cancel ? 2 : 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (cancel && (p[1].revents & POLLIN) != 0) {
    ::close(fd);
    throw Cancelled("Cancelled");
  }
  int error = 0;
  socklen_t len = sizeof error;
  if (ready > 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
  if (ready <= 0 || error != 0) {
    ::close(fd);
    throw DialogueError("connect", ready <= 0 ? "timed out" : std::strerror(error), 0, true);
  }
  return fd;
}

// The exchanger over TCP (and TLS after STARTTLS): every wait bounded, a stop ends it.
class SocketLink : public ExchangerLink {
 public:
  SocketLink(int fd, const CancelSignal* cancel, ExchangerTimeouts timeouts)
      : connection_(fd, cancel), reader_(connection_, timeouts.reply), timeouts_(timeouts), cancel_(cancel) {}

  // Every wait of a reply ends by `deadline` too (none: each has its own time).
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }

  void Write(std::string_view bytes) override { active_->Write(bytes, timeouts_.reply); }
  ExchangerReply Read(const std::string& step) override { return ReadBy(step, std::nullopt); }
  ExchangerReply ReadEndOfData(const std::string& step) override;
  bool CancelledInGrace() const override { return cancelled_in_grace_; }
  void StartTls(const ExchangerAccount& account) override;
  std::string TlsDescription() const override { return tls_ ? tls_->Version() + " " + tls_->Cipher() : std::string(); }

 private:
  // Without a `deadline` of its own, the link's holds.
  ExchangerReply ReadBy(const std::string& step, std::optional<std::chrono::steady_clock::time_point> deadline);

  SocketConnection connection_;
  std::unique_ptr<TlsConnection> tls_;  // over connection_, after STARTTLS
  Connection* active_ = &connection_;
  LineReader reader_;
  ExchangerTimeouts timeouts_;
  const CancelSignal* cancel_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool cancelled_in_grace_ = false;
};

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

// What the reply to RCPT TO says of the recipient.
RecipientAnswer AnswerOf(const ExchangerReply& rcpt) {
  if (rcpt.code == 250 || rcpt.code == 251) return RecipientAnswer::kKnown;
  // Only "no such mailbox" (5.1.x) says unknown; a policy refusal (5.7.x, relaying
  // denied, a login wanted) or a reply without an enhanced code says nothing of the user.
  const bool mailbox = !rcpt.lines.empty() && rcpt.lines.front().starts_with("5.1.");
  if ((rcpt.code == 550 || rcpt.code == 551 || rcpt.code == 553) && mailbox) return RecipientAnswer::kUnknown;
  return RecipientAnswer::kUnsure;
}

}  // namespace

bool IsSafeCommandLine(std::string_view line) {
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool IsSafeMailbox(std::string_view address) {
  if (!IsSafeCommandLine(address)) return false;
  bool quoted = false;
  for (std::size_t i = 0; i < address.size(); ++i) {
    char c = address[i];
    if (quoted && c == '\\' && i + 1 < address.size()) {
      ++i;  // an escaped character inside quotes is part of the local part
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '<' || c == '>' || (!quoted && (c == ' ' || c == '\t'))) {
      return false;
    }
  }
  return !quoted;
}

std::string SendResult::Describe() const {
  std::string out = step + ": " + reply;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

ExchangerClient::ExchangerClient(ExchangerTimeouts timeouts, const CancelSignal* cancel)
    : timeouts_(timeouts), cancel_(cancel) {}

SendResult ExchangerClient::Send(const ExchangerAccount& account, const std::string& sender,
                                 const std::vector<std::string>& recipients, MessageSource& message,
                                 const std::function<void(const SendResult&)>& on_delivered) const {
  auto connect = [&]() -> std::unique_ptr<ExchangerLink> {
    return std::make_unique<SocketLink>(Connect(account.host, account.port, timeouts_.connect, cancel_), cancel_,
                                        timeouts_);
  };
  return SendMessage(connect, account, sender, recipients, message, on_delivered);
}

RecipientAnswer ExchangerClient::VerifyRecipient(const ExchangerAccount& account, const std::string& recipient,
                                                 std::chrono::milliseconds limit) const {
  if (!IsSafeMailbox(recipient)) return RecipientAnswer::kUnsure;
  if (account.host.empty() || account.port <= 0 || account.port > 65535) return RecipientAnswer::kUnavailable;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ExchangerTimeouts timeouts = timeouts_;
  timeouts.connect = std::min(timeouts.connect, limit);
  timeouts.reply = std::min(timeouts.reply, limit);  // also bounds each write
  bool opened = false;                               // greeted and logged in: a failure from here on is this question's
  try {
    std::optional<ExchangerDialogue> dialogue;
    auto open = [&](bool use_tls) {
      dialogue.reset();
      // A second connection (in the clear, after a failed handshake) gets what is left.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto connect = std::clamp(left, std::chrono::milliseconds(0), timeouts.connect);
      auto link =
          std::make_unique<SocketLink>(Connect(account.host, account.port, connect, cancel_), cancel_, timeouts);
      link->SetDeadline(deadline);
      dialogue.emplace(std::move(link));
      std::string step;
      dialogue->Open(account, use_tls, step);
    };
    try {
      try {
        open(true);
      } catch (const TlsFailed&) {
        if (account.require_tls) throw;
        open(false);
      }
    } catch (const DialogueError& e) {
      // Asking again would only lock the account.
      return e.step.starts_with("AUTH LOGIN") ? RecipientAnswer::kLoginRefused : RecipientAnswer::kUnavailable;
    }
    ExchangerDialogue& d = *dialogue;
    opened = true;
    if (d.Command("MAIL FROM:<>", "MAIL FROM").code != 250) return RecipientAnswer::kUnavailable;
    const ExchangerReply rcpt = d.Command("RCPT TO:<" + recipient + ">", "RCPT TO");
    try {
      d.SendCommands({"QUIT"});  // its reply is not waited for: the answer is known
    } catch (const std::exception&) {
    }
    return AnswerOf(rcpt);
  } catch (const Cancelled&) {
    return RecipientAnswer::kUnsure;
  } catch (const std::exception&) {
    // No answer in time or no connection: the recipient is taken as before.
    if (!opened) return RecipientAnswer::kUnavailable;
  }
  return RecipientAnswer::kUnsure;
}

}  // namespace corvane
