#include "smtp/command_table.h"

#include "platform/text.h"

namespace corvane {

namespace {

SmtpReply Reply(int code, std::string text = {}, std::optional<EnhancedCode> enhanced = {}) {
  SmtpReply r;
  r.code = code;
  r.SetText(text);
  r.enhanced = enhanced;
  return r;
}

}  // namespace

const SmtpReply& ServerErrorTemplate() {
  static const SmtpReply reply = Reply(500, "Unknown Internal Error");
  return reply;
}

const SmtpReply& UnknownCommandTemplate() {
  static const SmtpReply reply = Reply(500, "Syntax Error", EnhancedCode{5, 5, 2});
  return reply;
}

const std::array<CommandRow, 10>& CommandTable() {
  static const std::array<CommandRow, 10> table = {{
      {SmtpCommand::kEhlo, "EHLO", Reply(250), Reply(451, "Internal Error")},
      {SmtpCommand::kHelo, "HELO", Reply(250), Reply(451, "Internal Error")},
      {SmtpCommand::kAuth, "AUTH", Reply(200), Reply(451, "Internal Error")},
      {SmtpCommand::kNoop, "NOOP", Reply(250, "Ok", EnhancedCode{2, 0, 0}),
       Reply(451, "Internal Error")},
      {SmtpCommand::kQuit, "QUIT", Reply(221, "Signing Off"), ServerErrorTemplate()},
      {SmtpCommand::kRcpt, "RCPT", Reply(250), Reply(550)},
      {SmtpCommand::kMail, "MAIL", Reply(250), Reply(451)},
      {SmtpCommand::kData, "DATA", Reply(354, "Start mail input; end with <CRLF>.<CRLF>"),
       Reply(451, "Internal Error")},
      {SmtpCommand::kRset, "RSET", Reply(250, "Ok"), ServerErrorTemplate()},
      {SmtpCommand::kStartTls, "STARTTLS", UnknownCommandTemplate(), ServerErrorTemplate()},
  }};
  return table;
}

std::optional<CommandMatch> MatchCommand(std::string_view line) {
  for (const CommandRow& row : CommandTable()) {
    if (!StartsWithNoCase(line, row.word)) continue;
    if (line.size() == row.word.size()) return CommandMatch{&row, {}};
    if (line[row.word.size()] == ' ') return CommandMatch{&row, line.substr(row.word.size() + 1)};
  }
  return std::nullopt;
}

}  // namespace corvane
