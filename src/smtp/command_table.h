// The ten commands in their matching order, with their reply templates. A line matches a
// command when it equals the word, or begins with the word and one blank (case ignored).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "smtp/reply.h"

namespace corvane {

enum class SmtpCommand { kEhlo, kHelo, kAuth, kNoop, kQuit, kRcpt, kMail, kData, kRset, kStartTls };

struct CommandRow {
  SmtpCommand command;
  std::string_view word;
  SmtpReply normal;  // every reply of the command starts as a copy of this
  SmtpReply error;   // the reply when handling fails before anything was sent
};

struct CommandMatch {
  const CommandRow* row;
  std::string_view parameter;  // the rest after the blank, untrimmed; empty for the bare word
};

const std::array<CommandRow, 10>& CommandTable();

std::optional<CommandMatch> MatchCommand(std::string_view line);

// 500 "Syntax Error", enhanced 5.5.2.
const SmtpReply& UnknownCommandTemplate();

// 500 "Unknown Internal Error": the error template of QUIT, RSET and STARTTLS.
const SmtpReply& ServerErrorTemplate();

}  // namespace corvane
