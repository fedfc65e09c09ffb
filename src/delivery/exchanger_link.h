// What the dialogue with the exchanger needs of a connection: bytes out, whole replies in,
// TLS on request. The program's link is a socket; a test's is a script, so the dialogue's
// decisions can be proved without one.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct ExchangerAccount;

struct ExchangerReply {
  int code = 0;
  std::string first_line;          // as received, for diagnostics
  std::vector<std::string> lines;  // the text of each line, after "250-" or "250 "
};

// A failure that ends the dialogue; `code` is the refusing reply's, 0 for none.
struct DialogueError : std::runtime_error {
  DialogueError(std::string failed_step, const std::string& reply, int reply_code, bool exchanger_unavailable = false,
                bool still_in_step = true)
      : std::runtime_error(reply),
        step(std::move(failed_step)),
        code(reply_code),
        unavailable(exchanger_unavailable),
        in_step(still_in_step) {}
  std::string step;
  int code;
  bool unavailable;
  bool in_step;  // the exchanger and we still agree where the dialogue stands: QUIT may follow
};

// The TLS handshake with the exchanger failed.
struct TlsFailed : DialogueError {
  explicit TlsFailed(const std::string& reason) : DialogueError("STARTTLS", reason, 0, true, false) {}
};

// A command line that must never reach the exchanger.
struct UnsafeCommand : DialogueError {
  explicit UnsafeCommand(const std::string& line)
      : DialogueError(line, "not sent: control character in the command line", 0) {}
};

// The most lines one reply may have (an EHLO answer has a dozen).
inline constexpr std::size_t kMaxReplyLines = 512;

// Adds one received line to `reply`; true once the reply is complete. Every line begins with
// exactly three digits, then a blank, a hyphen (more lines follow) or nothing; anything
// else, or a reply past kMaxReplyLines, is no reply and throws DialogueError for `step`.
bool AddReplyLine(ExchangerReply& reply, const std::string& line, const std::string& step);

class ExchangerLink {
 public:
  virtual ~ExchangerLink() = default;

  // Bytes as they are: a batch of command lines, or a piece of the message text.
  virtual void Write(std::string_view bytes) = 0;
  // The next whole reply; `step` names the wait in errors.
  virtual ExchangerReply Read(const std::string& step) = 0;
  // The reply to the end line, with the longer wait it may take and the grace a stop
  // still gives it.
  virtual ExchangerReply ReadEndOfData(const std::string& step) = 0;
  // True when the program began to stop while the end line's reply was awaited.
  virtual bool CancelledInGrace() const = 0;
  // After "220" to STARTTLS. Throws TlsFailed when the handshake fails.
  virtual void StartTls(const ExchangerAccount& account) = 0;
  // "TLSv1.3 <cipher>" once TLS runs, else empty.
  virtual std::string TlsDescription() const = 0;
};

}  // namespace corvane
