#include "delivery/exchanger_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/base64.h"
#include "platform/line_reader.h"
#include "platform/socket_connection.h"
#include "platform/text.h"

namespace corvane {

namespace {

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // the text of each line, after "250-" or "250 "
};

// A failure that ends the dialogue; `code` is the refusing reply's, 0 for no reply.
struct DialogueError : std::runtime_error {
  DialogueError(const std::string& what, int code) : std::runtime_error(what), code(code) {}
  int code;
};

int Connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    throw DialogueError("Cannot resolve " + host, 0);
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(found, freeaddrinfo);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw DialogueError(std::strerror(errno), 0);
  if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
    int error = errno;
    ::close(fd);
    throw DialogueError(std::string("Cannot connect: ") + std::strerror(error), 0);
  }
  pollfd p{fd, POLLOUT, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  int error = 0;
  socklen_t len = sizeof error;
  if (ready > 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
  if (ready <= 0 || error != 0) {
    ::close(fd);
    throw DialogueError(ready <= 0 ? "Connect timed out" : std::string("Cannot connect: ") + std::strerror(error), 0);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

class Dialogue {
 public:
  Dialogue(int fd, std::chrono::milliseconds reply_timeout)
      : connection_(fd), reader_(connection_, reply_timeout) {}

  void Write(const std::string& bytes) { connection_.Write(bytes); }

  Reply Read() {
    Reply reply;
    while (true) {
      std::string line = reader_.ReadLine();
      if (line.size() < 3) throw DialogueError("Malformed reply: " + line, 0);
      reply.code = std::atoi(line.substr(0, 3).c_str());
      reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
      if (line.size() < 4 || line[3] != '-') return reply;
    }
  }

  Reply Command(const std::string& line) {
    Write(line + "\r\n");
    return Read();
  }

  // Sends the line and fails the dialogue unless one of the codes answers.
  Reply Expect(const std::string& line, std::initializer_list<int> codes) {
    Reply reply = Command(line);
    for (int code : codes) {
      if (reply.code == code) return reply;
    }
    throw DialogueError(line.substr(0, line.find(' ')) + " refused: " + std::to_string(reply.code), reply.code);
  }

 private:
  SocketConnection connection_;
  LineReader reader_;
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

}  // namespace

ExchangerClient::ExchangerClient(ExchangerTimeouts timeouts) : timeouts_(timeouts) {}

SendResult ExchangerClient::Send(const ExchangerAccount& account, const std::string& sender,
                                 const std::vector<std::string>& recipients,
                                 const std::string& message_text) const {
  SendResult result;
  if (account.host.empty() || account.port <= 0) {
    result.error = "No exchanger host or port";
    return result;
  }
  int fd;
  try {
    fd = Connect(account.host, account.port, timeouts_.connect);
  } catch (const DialogueError& e) {
    result.error = e.what();
    return result;
  }
  Dialogue d(fd, timeouts_.reply);
  try {
    Reply greeting = d.Read();
    if (greeting.code != 220) throw DialogueError("Greeting " + std::to_string(greeting.code), 0);
    std::vector<std::string> extensions;
    Reply ehlo = d.Command(std::string("EHLO ") + kEhloName);
    if (ehlo.code == 250) {
      extensions.assign(ehlo.lines.begin() + 1, ehlo.lines.end());
    } else {
      d.Expect(std::string("HELO ") + kEhloName, {250});
    }
    if (!account.user.empty() && OffersLogin(extensions)) {
      // An exchanger refusing our login is its operator's to fix; the message waits.
      try {
        d.Expect("AUTH LOGIN", {334});
        d.Expect(Base64Encode(account.user), {334});
        d.Expect(Base64Encode(account.password), {235});
      } catch (const DialogueError& e) {
        throw DialogueError(std::string("Login refused: ") + e.what(), 0);
      }
    }

    const std::string mail = "MAIL FROM: <" + sender + ">";
    int refusal = 0;  // the reply that failed the send
    if (Offers(extensions, "PIPELINING")) {
      std::string batch = "RSET\r\n" + mail + "\r\n";
      for (const auto& r : recipients) batch += "RCPT TO:<" + r + ">\r\n";
      batch += "DATA\r\n";
      d.Write(batch);
      if (int c = d.Read().code; c != 250 && refusal == 0) refusal = c;
      if (int c = d.Read().code; c != 250 && refusal == 0) refusal = c;
      int accepted = 0;
      int last_refusal = 0;
      for (std::size_t i = 0; i < recipients.size(); ++i) {
        int c = d.Read().code;
        if (c == 250 || c == 251) ++accepted;
        else last_refusal = c;
      }
      if (!recipients.empty() && accepted == 0 && refusal == 0) refusal = last_refusal;
      int data = d.Read().code;
      if (data == 354) {
        d.Write(message_text + ".\r\n");
        if (int c = d.Read().code; c != 250 && refusal == 0) refusal = c;
      } else if (refusal == 0) {
        refusal = data;
      }
      if (refusal != 0) {
        d.Command("RSET");
        throw DialogueError("Message refused: " + std::to_string(refusal), refusal);
      }
    } else {
      d.Command("RSET");
      d.Expect(mail, {250});
      try {
        for (const auto& r : recipients) d.Expect("RCPT TO:<" + r + ">", {250, 251});
        d.Expect("DATA", {354});
        d.Write(message_text);
        d.Expect(".", {250});
      } catch (const DialogueError&) {
        d.Command("RSET");
        throw;
      }
    }
    result.outcome = SendOutcome::kDelivered;
  } catch (const DialogueError& e) {
    result.outcome = Classify(e.code);
    result.error = e.what();
  } catch (const std::exception& e) {
    result.outcome = SendOutcome::kTemporaryFailure;  // lost connection or time-out
    result.error = e.what();
  }
  try {
    result.quit_answered = d.Command("QUIT").code == 221;
  } catch (const std::exception&) {
    // The connection is closed whatever QUIT got.
  }
  return result;
}

}  // namespace corvane
