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
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/base64.h"
#include "platform/line_reader.h"
#include "platform/socket_connection.h"
#include "platform/tls_connection.h"
#include "platform/text.h"

namespace corvane {

namespace {

struct Reply {
  int code = 0;
  std::string first_line;          // as received, for diagnostics
  std::vector<std::string> lines;  // the text of each line, after "250-" or "250 "
};

// A failure that ends the dialogue; `code` is the refusing reply's, 0 for none.
struct DialogueError : std::runtime_error {
  DialogueError(std::string step, std::string reply, int code, bool unavailable = false, bool in_step = true)
      : std::runtime_error(reply), step(std::move(step)), code(code), unavailable(unavailable), in_step(in_step) {}
  std::string step;
  int code;
  bool unavailable;
  bool in_step;  // the exchanger and we still agree where the dialogue stands: QUIT may follow
};

constexpr std::chrono::milliseconds kHandshakeTimeout{std::chrono::seconds(60)};

// The TLS handshake with the exchanger failed.
struct TlsFailed : DialogueError {
  explicit TlsFailed(const std::string& reason) : DialogueError("STARTTLS", reason, 0, true, false) {}
};

// A command line that must never reach the exchanger.
struct UnsafeCommand : DialogueError {
  explicit UnsafeCommand(const std::string& line)
      : DialogueError(line, "not sent: control character in the command line", 0) {}
};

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

class Dialogue {
 public:
  Dialogue(int fd, const CancelSignal* cancel, ExchangerTimeouts timeouts)
      : connection_(fd, cancel), reader_(connection_, timeouts.reply), timeouts_(timeouts), cancel_(cancel) {}

  // Every wait of a reply ends by `deadline` too (none: each has its own time).
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }

  // After "220" to STARTTLS: the handshake, bounded by the reply time. Bytes the exchanger
  // sent after its 220 and before the handshake are dropped, never read as replies.
  void StartTls(std::shared_ptr<const TlsContext> context, const std::string& host) {
    tls_ = std::make_unique<TlsConnection>(connection_, std::move(context), TlsConnection::Role::kClient, host);
    reader_.SwitchTo(*tls_);
    active_ = tls_.get();
    // A peer that stalls the handshake is not waited on as long as for a reply.
    auto timeout = std::min(timeouts_.reply, kHandshakeTimeout);
    if (deadline_) {
      timeout = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now()),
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
  std::string TlsDescription() const { return tls_ ? tls_->Version() + " " + tls_->Cipher() : std::string(); }

  // Every command line passes here: all of them are checked before any is written.
  void SendCommands(const std::vector<std::string>& lines) {
    std::string batch;
    for (const std::string& line : lines) {
      if (!IsSafeCommandLine(line)) throw UnsafeCommand(line);
      batch += line;
      batch += "\r\n";
    }
    active_->Write(batch, timeouts_.reply);
  }

  void SendData(std::string_view bytes) { active_->Write(bytes, timeouts_.reply); }

  // A reply: every line begins with exactly three digits, then a blank, a hyphen (more
  // lines follow) or nothing. Anything else is no reply.
  Reply Read(const std::string& step,
             std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    if (!deadline) deadline = deadline_;
    Reply reply;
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
      std::string line = reader_.ReadLine();
      bool digits = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                    std::isdigit(static_cast<unsigned char>(line[1])) &&
                    std::isdigit(static_cast<unsigned char>(line[2]));
      if (!digits || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        throw DialogueError(step, "malformed reply: " + line, 0, false, false);
      }
      int code = std::stoi(line.substr(0, 3));
      if (reply.lines.empty()) {
        reply.code = code;
        reply.first_line = line;
      }
      reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
      if (line.size() < 4 || line[3] != '-') return reply;
    }
  }

  // The reply to the end line: the longer wait the end of the data may take. A stop
  // meanwhile still waits for it, at most the grace for the whole reply, so a message the
  // exchanger takes at that moment is known as taken; anything else counts as stopped.
  Reply ReadEndOfData(const std::string& step) {
    reader_.SetLineTimeout(timeouts_.end_of_data);
    try {
      Reply reply = Read(step, std::nullopt);
      reader_.SetLineTimeout(timeouts_.reply);
      return reply;
    } catch (const Cancelled&) {
      cancelled_in_grace_ = true;
    }
    connection_.SetCancel(nullptr);
    try {
      Reply reply = Read(step, std::chrono::steady_clock::now() + timeouts_.stop_grace);
      connection_.SetCancel(cancel_);
      return reply;
    } catch (const ConnectionError&) {
      connection_.SetCancel(cancel_);
      throw Cancelled("Cancelled");
    }
  }
  bool CancelledInGrace() const { return cancelled_in_grace_; }

  // `step` names the command in errors; credentials pass a name that hides them.
  Reply Command(const std::string& line, const std::string& step) {
    SendCommands({line});
    return Read(step);
  }
  Reply Command(const std::string& line) { return Command(line, line); }

  // Sends the line and fails the dialogue unless one of the codes answers.
  Reply Expect(const std::string& line, std::initializer_list<int> codes, const std::string& step) {
    Reply reply = Command(line, step);
    for (int code : codes) {
      if (reply.code == code) return reply;
    }
    throw DialogueError(step, reply.first_line, reply.code);
  }

 private:
  SocketConnection connection_;
  std::unique_ptr<TlsConnection> tls_;  // over connection_, after STARTTLS
  Connection* active_ = &connection_;
  LineReader reader_;
  ExchangerTimeouts timeouts_;
  const CancelSignal* cancel_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool cancelled_in_grace_ = false;
};

bool OffersLogin(const std::vector<std::string>& extensions) {
  for (const std::string& ext : extensions) {
    if (ext.size() < 5 || !StartsWithNoCase(ext, "AUTH") || (ext[4] != ' ' && ext[4] != '=')) continue;
    std::string mechanisms = AsciiUpper(ext.substr(5));
    std::size_t at = 0;
    while ((at = mechanisms.find("LOGIN", at)) != std::string::npos) {
      bool starts = at == 0 || mechanisms[at - 1] == ' ' || mechanisms[at - 1] == '=';
      bool ends = at + 5 == mechanisms.size() || mechanisms[at + 5] == ' ';
      if (starts && ends) return true;
      at += 5;
    }
  }
  return false;
}

bool Offers(const std::vector<std::string>& extensions, std::string_view name) {
  for (const std::string& ext : extensions) {
    if (EqualsNoCase(ext.substr(0, ext.find(' ')), name)) return true;
  }
  return false;
}

SendOutcome Classify(int code) {
  return code >= 500 && code < 600 ? SendOutcome::kPermanentFailure : SendOutcome::kTemporaryFailure;
}

// Streams the message text and the end line, which goes with the last piece: an exchanger
// never waits for a lone ".". A read failure is local and leaves the transaction
// unfinished (no end line).
void SendTextAndEnd(Dialogue& d, MessageSource& message) {
  auto next = [&message](std::string& out) {
    try {
      return message.Next(out);
    } catch (const std::exception& error) {
      throw DialogueError("message text", error.what(), 0);
    }
  };
  std::string held;  // sent once it is known whether the text goes on
  std::string piece;
  bool more = next(held);
  while (more) {
    piece.clear();
    more = next(piece);
    if (!more) {
      held += piece;
      break;
    }
    d.SendData(held);
    held.swap(piece);
  }
  held += ".\r\n";
  d.SendData(held);
}

// The answer to EHLO (HELO when refused): the keywords offered, none after HELO.
std::vector<std::string> Greet(Dialogue& d, std::string& step) {
  step = std::string("EHLO ") + ExchangerClient::kEhloName;
  Reply ehlo = d.Command(step);
  if (ehlo.code == 250) return {ehlo.lines.begin() + 1, ehlo.lines.end()};
  step = std::string("HELO ") + ExchangerClient::kEhloName;
  Reply helo = d.Command(step);
  if (helo.code != 250) throw DialogueError(step, helo.first_line, 0);
  return {};
}

// The way to a transaction: the greeting, EHLO, STARTTLS when offered and wanted (and EHLO
// again over TLS), the login when a user is set and offered. Returns the keywords the
// exchanger offers now. Throws DialogueError (TlsFailed for the handshake) or the
// connection's errors.
std::vector<std::string> Open(Dialogue& d, const ExchangerAccount& account, bool use_tls, std::string& step) {
  step = "greeting";
  Reply greeting = d.Read(step);
  if (greeting.code != 220) throw DialogueError(step, greeting.first_line, 0);
  std::vector<std::string> extensions = Greet(d, step);
  if (use_tls && account.tls && Offers(extensions, "STARTTLS")) {
    step = "STARTTLS";
    Reply ready = d.Command(step);
    if (ready.code != 220) {
      if (account.require_tls) throw DialogueError(step, ready.first_line, 0);
    } else {
      d.StartTls(account.tls, account.host);
      extensions = Greet(d, step);  // what it offered in the clear says nothing now
    }
  } else if (account.require_tls) {
    throw DialogueError("STARTTLS", account.tls ? "the exchanger offers no STARTTLS" : "no TLS set up", 0);
  }
  if (!account.user.empty() && OffersLogin(extensions)) {
    step = "AUTH LOGIN";
    // The answers are the credentials: no diagnostic may name them.
    d.Expect("AUTH LOGIN", {334}, step);
    d.Expect(Base64Encode(account.user), {334}, "AUTH LOGIN user name");
    d.Expect(Base64Encode(account.password), {235}, "AUTH LOGIN password");
  }
  return extensions;
}

// RSET after a refusal; its own failure changes nothing about the outcome.
void ResetQuietly(Dialogue& d) {
  try {
    d.Command("RSET");
  } catch (const std::exception&) {
  }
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
  SendResult result;
  const std::string mail = "MAIL FROM: <" + sender + ">";
  std::vector<std::string> rcpts;
  for (const auto& r : recipients) rcpts.push_back("RCPT TO:<" + r + ">");
  // The envelope is checked before a connection is made, so nothing of it is ever sent.
  auto refuse_unsafe = [&result](const std::string& line) {
    result.outcome = SendOutcome::kPermanentFailure;
    result.step = line;
    result.reply = "not sent: the address could change the command";
    return result;
  };
  if (!IsSafeMailbox(sender)) return refuse_unsafe(mail);
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    if (!IsSafeMailbox(recipients[i])) return refuse_unsafe(rcpts[i]);
  }
  if (account.host.empty() || account.port <= 0 || account.port > 65535) {
    result.step = "connect";
    result.reply = "no exchanger host or port";
    result.exchanger_unavailable = true;
    return result;
  }

  std::optional<Dialogue> dialogue;
  bool in_data = false;  // DATA got 354 and the end line is not answered: no QUIT possible
  bool in_step = true;   // false once a wait failed: QUIT would only wait again
  std::string step = "connect";
  try {
    // Up to the login, a failure is the exchanger's or its operator's to fix, not the
    // message's: the message waits whatever the reply's code, and so do the tick's others.
    std::vector<std::string> extensions;
    auto open = [&](bool use_tls) {
      dialogue.reset();
      step = "connect";
      dialogue.emplace(Connect(account.host, account.port, timeouts_.connect, cancel_), cancel_, timeouts_);
      extensions = Open(*dialogue, account, use_tls, step);
    };
    try {
      try {
        open(true);
      } catch (const TlsFailed& failed) {
        if (account.require_tls) throw;
        // Better in the clear than not at all, as any MTA's "may" level does.
        result.tls_failure = failed.what();
        open(false);
      }
    } catch (const DialogueError& e) {
      throw DialogueError(e.step, e.what(), 0, true, e.in_step);
    } catch (const ConnectionError&) {
      result.exchanger_unavailable = true;
      throw;
    }
    Dialogue& d = *dialogue;
    result.tls = d.TlsDescription();

    // The envelope: every recipient's reply is kept, so those who got the message, those
    // to try again and those refused for good are told apart.
    step = mail;
    Reply rset, from, data;
    std::vector<Reply> rcpt_replies;
    if (Offers(extensions, "PIPELINING")) {
      std::vector<std::string> batch{"RSET", mail};
      batch.insert(batch.end(), rcpts.begin(), rcpts.end());
      batch.emplace_back("DATA");
      d.SendCommands(batch);
      rset = d.Read("RSET");
      from = d.Read(mail);
      for (const std::string& rcpt : rcpts) rcpt_replies.push_back(d.Read(rcpt));
      data = d.Read("DATA");
    } else {
      rset = d.Command("RSET");
      from = d.Command(mail);
      if (from.code == 250) {
        for (const std::string& rcpt : rcpts) rcpt_replies.push_back(d.Command(rcpt));
      }
    }
    for (std::size_t i = 0; i < rcpt_replies.size(); ++i) {
      const Reply& r = rcpt_replies[i];
      if (r.code == 250 || r.code == 251) result.accepted.push_back(recipients[i]);
      else if (r.code >= 400 && r.code < 500) result.deferred.push_back({recipients[i], r.first_line});
      else result.refused.push_back({recipients[i], r.first_line});
    }
    std::optional<DialogueError> failure;
    if (Offers(extensions, "PIPELINING") && rset.code != 250) {
      failure.emplace("RSET", rset.first_line, rset.code);
    } else if (from.code != 250) {
      failure.emplace(mail, from.first_line, from.code);
    } else if (!rcpts.empty() && result.accepted.empty()) {
      // Nobody to send to now: a deferred recipient makes it worth a later try.
      const RecipientReply& first = result.deferred.empty() ? result.refused.front() : result.deferred.front();
      const Reply& r = rcpt_replies[static_cast<std::size_t>(
          std::find(recipients.begin(), recipients.end(), first.address) - recipients.begin())];
      failure.emplace("RCPT TO:<" + first.address + ">", first.reply, result.deferred.empty() ? r.code : 450);
    }
    if (!Offers(extensions, "PIPELINING") && !failure) data = d.Command("DATA");
    if (!failure && data.code != 354) failure.emplace("DATA", data.first_line, data.code);
    if (failure) {
      if (data.code == 354) {
        // The transaction ends without its end line: the connection is dropped, so the
        // exchanger discards it and nobody gets a message that is not meant to go.
        dialogue.reset();
      } else {
        ResetQuietly(d);
      }
      throw *failure;
    }

    in_data = true;
    step = "message text";
    SendTextAndEnd(d, message);
    step = "end of data";
    Reply end = d.ReadEndOfData(step);
    in_data = false;
    result.cancelled = d.CancelledInGrace();
    if (result.cancelled) in_step = false;  // stopping: no RSET or QUIT to wait for
    if (end.code != 250) {
      if (!result.cancelled) ResetQuietly(d);
      throw DialogueError(step, end.first_line, end.code, false, in_step);
    }
    result.outcome = SendOutcome::kDelivered;
    if (on_delivered) on_delivered(result);
  } catch (const DialogueError& e) {
    result.outcome = dynamic_cast<const UnsafeCommand*>(&e) ? SendOutcome::kPermanentFailure : Classify(e.code);
    result.exchanger_unavailable = result.exchanger_unavailable || e.unavailable;
    in_step = e.in_step;
    result.step = e.step;
    result.reply = e.what();
  } catch (const Cancelled&) {
    in_step = false;
    result.cancelled = true;
    result.step = step;
    result.reply = "stopped: the program is ending";
  } catch (const ReadTimeout&) {
    in_step = false;
    result.timed_out = true;
    result.step = step;
    result.reply = "no reply in time";
  } catch (const WriteTimeout&) {
    in_step = false;
    result.timed_out = true;
    result.step = step;
    result.reply = "the exchanger took no data in time";
  } catch (const std::exception& e) {
    in_step = false;
    result.step = step;  // a lost connection
    result.reply = e.what();
  }
  if (result.outcome != SendOutcome::kDelivered) {
    result.accepted.clear();  // nobody got it in a transaction that failed
  }
  if (dialogue && !in_data && in_step) {
    try {
      result.quit_answered = dialogue->Command("QUIT").code == 221;
    } catch (const Cancelled&) {
      result.cancelled = true;
    } catch (const std::exception&) {
      // The connection is closed whatever QUIT got.
    }
  }
  return result;
}

RecipientAnswer ExchangerClient::VerifyRecipient(const ExchangerAccount& account, const std::string& recipient,
                                                 std::chrono::milliseconds limit) const {
  if (!IsSafeMailbox(recipient)) return RecipientAnswer::kUnsure;
  if (account.host.empty() || account.port <= 0 || account.port > 65535) return RecipientAnswer::kUnavailable;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ExchangerTimeouts timeouts = timeouts_;
  timeouts.connect = std::min(timeouts.connect, limit);
  timeouts.reply = std::min(timeouts.reply, limit);  // also bounds each write
  bool opened = false;  // greeted and logged in: a failure from here on is this question's
  try {
    std::optional<Dialogue> dialogue;
    auto open = [&](bool use_tls) {
      dialogue.reset();
      // A second connection (in the clear, after a failed handshake) gets what is left.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto connect = std::clamp(left, std::chrono::milliseconds(0), timeouts.connect);
      dialogue.emplace(Connect(account.host, account.port, connect, cancel_), cancel_, timeouts);
      dialogue->SetDeadline(deadline);
      std::string step;
      Open(*dialogue, account, use_tls, step);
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
    Dialogue& d = *dialogue;
    auto ask = [&](const std::string& line, const std::string& step) {
      d.SendCommands({line});
      return d.Read(step, deadline);
    };
    opened = true;
    if (ask("MAIL FROM:<>", "MAIL FROM").code != 250) return RecipientAnswer::kUnavailable;
    const Reply rcpt = ask("RCPT TO:<" + recipient + ">", "RCPT TO");
    try {
      d.SendCommands({"QUIT"});  // its reply is not waited for: the answer is known
    } catch (const std::exception&) {
    }
    if (rcpt.code == 250 || rcpt.code == 251) return RecipientAnswer::kKnown;
    // Only "no such mailbox" (5.1.x) says unknown; a policy refusal (5.7.x, relaying
    // denied, a login wanted) or a reply without an enhanced code says nothing of the user.
    const bool mailbox = !rcpt.lines.empty() && rcpt.lines.front().starts_with("5.1.");
    if ((rcpt.code == 550 || rcpt.code == 551 || rcpt.code == 553) && mailbox) return RecipientAnswer::kUnknown;
  } catch (const Cancelled&) {
    return RecipientAnswer::kUnsure;
  } catch (const std::exception&) {
    // No answer in time or no connection: the recipient is taken as before.
    if (!opened) return RecipientAnswer::kUnavailable;
  }
  return RecipientAnswer::kUnsure;
}

}  // namespace corvane
