// The protocol as a table: the ten commands in their matching order, each with its reply
// templates, the session states it may come in, the greeting it needs first, and its
// handler. A line matches a command when it equals the word, or begins with the word and
// one blank (case ignored).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "smtp/context.h"
#include "smtp/reply.h"

namespace corvane {

enum class SmtpCommand { kEhlo, kHelo, kAuth, kNoop, kQuit, kRcpt, kMail, kData, kRset, kStartTls };

class SmtpSession;

// What a handler gets: the whole line and the parameter text after the command word.
struct CommandCall {
  std::string_view line;
  std::string_view parameter;
};

// A set of session states, one bit each.
using StateSet = std::uint8_t;
constexpr StateSet StateBit(SessionState state) { return static_cast<StateSet>(1u << static_cast<unsigned>(state)); }
constexpr StateSet States(std::initializer_list<SessionState> states) {
  StateSet set = 0;
  for (SessionState s : states) set = static_cast<StateSet>(set | StateBit(s));
  return set;
}
inline constexpr StateSet kAnyState =
    States({SessionState::kIdle, SessionState::kGreeted, SessionState::kSender, SessionState::kRecipients});

// The greeting a command needs before it, and the refusal without it.
enum class NeedsGreeting {
  kNothing,
  kHeloOrEhlo,  // 501 "Polite people say HELO"
  kEhlo,        // 503 "Bad sequence of commands" (AUTH is offered in the EHLO reply alone)
};

struct CommandRow {
  SmtpCommand command;
  std::string_view word;
  SmtpReply normal;  // every reply of the command starts as a copy of this
  SmtpReply error;   // the reply when handling fails before anything was sent
  StateSet states;   // elsewhere: 503 "Bad sequence of commands"
  NeedsGreeting needs;
  void (SmtpSession::*handler)(const CommandCall& call, SmtpReply& reply);
};

struct CommandMatch {
  const CommandRow* row;
  std::string_view parameter;  // the rest after the blank, untrimmed; empty for the bare word
};

// Defined with the session, whose handlers it names.
const std::array<CommandRow, 10>& CommandTable();

// A reply template of the table: code, text, enhanced code.
SmtpReply Template(int code, const std::string& text = {}, std::optional<EnhancedCode> enhanced = {});

std::optional<CommandMatch> MatchCommand(std::string_view line);

// 500 "Syntax Error", enhanced 5.5.2.
const SmtpReply& UnknownCommandTemplate();

// 500 "Unknown Internal Error": the error template of QUIT, RSET and STARTTLS.
const SmtpReply& ServerErrorTemplate();

}  // namespace corvane
