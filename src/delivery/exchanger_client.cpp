#include "delivery/exchanger_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A command line that must never reach the exchanger.
struct UnsafeCommand : DialogueError {
  explicit UnsafeCommand(const std::string& line)
      : DialogueError(line, "not sent: control character in the command line", 0) {}
};

std::string StepName(std::string_view line) {
  // Credentials never appear in a diagnostic.
  if (line.starts_with("AUTH") || line.empty()) return "AUTH LOGIN";
  return std::string(line);
}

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
      : connection_(fd, cancel), reader_(connection_, timeouts.reply), timeouts_(timeouts) {}

  // Every command line passes here: all of them are checked before any is written.
  void SendCommands(const std::vector<std::string>& lines) {
    std::string batch;
    for (const std::string& line : lines) {
      if (!IsSafeCommandLine(line)) throw UnsafeCommand(line);
      batch += line;
      batch += "\r\n";
    }
    connection_.Write(batch, timeouts_.reply);
  }

  void SendData(std::string_view bytes) { connection_.Write(bytes, timeouts_.reply); }

  // A reply: every line begins with exactly three digits, then a blank, a hyphen (more
  // lines follow) or nothing. Anything else is no reply.
  Reply Read(const std::string& step) {
    Reply reply;
    while (true) {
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

  Reply Command(const std::string& line) {
    SendCommands({line});
    return Read(StepName(line));
  }

  // Sends the line and fails the dialogue unless one of the codes answers.
  Reply Expect(const std::string& line, std::initializer_list<int> codes) {
    Reply reply = Command(line);
    for (int code : codes) {
      if (reply.code == code) return reply;
    }
    throw DialogueError(StepName(line), reply.first_line, reply.code);
  }

 private:
  SocketConnection connection_;
  LineReader reader_;
  ExchangerTimeouts timeouts_;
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

// Streams the message text; a read failure is local and leaves the transaction unfinished.
void SendText(Dialogue& d, MessageSource& message) {
  std::string piece;
  while (true) {
    piece.clear();
    bool more;
    try {
      more = message.Next(piece);
    } catch (const std::exception& error) {
      throw DialogueError("message text", error.what(), 0);
    }
    if (!piece.empty()) d.SendData(piece);
    if (!more) return;
  }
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
                                 const std::function<void()>& on_accepted) const {
  SendResult result;
  const std::string mail = "MAIL FROM: <" + sender + ">";
  std::vector<std::string> rcpts;
  for (const auto& r : recipients) rcpts.push_back("RCPT TO:<" + r + ">");
  // The envelope is checked before a connection is made, so nothing of it is ever sent.
  for (const std::string* line : [&] {
         std::vector<const std::string*> all{&mail};
         for (const auto& r : rcpts) all.push_back(&r);
         return all;
       }()) {
    if (!IsSafeCommandLine(*line)) {
      result.outcome = SendOutcome::kPermanentFailure;
      result.step = *line;
      result.reply = UnsafeCommand(*line).what();
      return result;
    }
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
    dialogue.emplace(Connect(account.host, account.port, timeouts_.connect, cancel_), cancel_, timeouts_);
    Dialogue& d = *dialogue;
    step = "greeting";
    Reply greeting = d.Read(step);
    // A refused greeting, EHLO/HELO or login is the exchanger's operator's to fix, not the
    // message's fault: the message waits, whatever the reply's code.
    if (greeting.code != 220) throw DialogueError(step, greeting.first_line, 0, true);
    std::vector<std::string> extensions;
    step = std::string("EHLO ") + kEhloName;
    Reply ehlo = d.Command(step);
    if (ehlo.code == 250) {
      extensions.assign(ehlo.lines.begin() + 1, ehlo.lines.end());
    } else {
      step = std::string("HELO ") + kEhloName;
      Reply helo = d.Command(step);
      if (helo.code != 250) throw DialogueError(step, helo.first_line, 0);
    }
    if (!account.user.empty() && OffersLogin(extensions)) {
      step = "AUTH LOGIN";
      try {
        d.Expect("AUTH LOGIN", {334});
        d.Expect(Base64Encode(account.user), {334});
        d.Expect(Base64Encode(account.password), {235});
      } catch (const DialogueError& e) {
        throw DialogueError("AUTH LOGIN", e.what(), 0);
      }
    }

    // After DATA's 354: the text, the end line and its reply.
    auto send_text = [&] {
      in_data = true;
      step = "message text";
      SendText(d, message);
      d.SendData(".\r\n");
      step = "end of data";
      Reply end = d.Read(step);
      in_data = false;
      if (end.code != 250) {
        ResetQuietly(d);
        throw DialogueError(step, end.first_line, end.code);
      }
    };
    if (Offers(extensions, "PIPELINING")) {
      std::vector<std::string> batch{"RSET", mail};
      batch.insert(batch.end(), rcpts.begin(), rcpts.end());
      batch.emplace_back("DATA");
      step = mail;
      d.SendCommands(batch);
      Reply rset = d.Read("RSET");
      Reply from = d.Read(mail);
      std::optional<DialogueError> failure;
      if (rset.code != 250) failure.emplace("RSET", rset.first_line, rset.code);
      if (from.code != 250 && !failure) failure.emplace(mail, from.first_line, from.code);
      int accepted = 0;
      std::optional<DialogueError> deferred;  // a recipient to try again later
      std::optional<DialogueError> refused;
      for (const std::string& rcpt : rcpts) {
        Reply r = d.Read(rcpt);
        if (r.code == 250 || r.code == 251) ++accepted;
        else if (r.code >= 400 && r.code < 500) { if (!deferred) deferred.emplace(rcpt, r.first_line, r.code); }
        else if (!refused) refused.emplace(rcpt, r.first_line, r.code);
      }
      if (!failure && deferred) failure = deferred;  // no recipient may be lost
      if (!failure && !rcpts.empty() && accepted == 0) failure = refused;
      Reply data = d.Read("DATA");
      if (data.code == 354 && failure) {
        // The transaction ends without its end line: the connection is dropped, so the
        // exchanger discards it and nobody gets the message until it goes out whole.
        dialogue.reset();
        throw *failure;
      }
      if (data.code != 354) {
        if (!failure) failure.emplace("DATA", data.first_line, data.code);
        ResetQuietly(d);
        throw *failure;
      }
      send_text();
    } else {
      d.Command("RSET");
      d.Expect(mail, {250});
      try {
        for (const std::string& rcpt : rcpts) d.Expect(rcpt, {250, 251});
        d.Expect("DATA", {354});
      } catch (const DialogueError&) {
        ResetQuietly(d);
        throw;
      }
      send_text();
    }
    result.outcome = SendOutcome::kDelivered;
    if (on_accepted) on_accepted();
  } catch (const DialogueError& e) {
    result.outcome = dynamic_cast<const UnsafeCommand*>(&e) ? SendOutcome::kPermanentFailure : Classify(e.code);
    result.exchanger_unavailable = e.unavailable;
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
    result.exchanger_unavailable = true;
    result.step = step;
    result.reply = "no reply in time";
  } catch (const WriteTimeout&) {
    in_step = false;
    result.exchanger_unavailable = true;
    result.step = step;
    result.reply = "the exchanger took no data in time";
  } catch (const std::exception& e) {
    in_step = false;
    result.step = step;  // a lost connection
    result.reply = e.what();
    result.exchanger_unavailable = step == "connect" || step == "greeting";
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

}  // namespace corvane
