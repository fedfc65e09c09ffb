/*
 * Finds the table row whose word opens a received line, and builds the reply templates.
 */
#include "smtp/command_table.h"

#include "platform/text.h"

namespace corvane {

SmtpReply Template(int code, const std::string& text, std::optional<EnhancedCode> enhanced) {
  SmtpReply r;
  r.code = code;
  r.SetText(text);
  r.enhanced = enhanced;
  return r;
}

const SmtpReply& ServerErrorTemplate() {
  static const SmtpReply reply = Template(500, "Unknown Internal Error");
  return reply;
}

const SmtpReply& UnknownCommandTemplate() {
  static const SmtpReply reply = Template(500, "Syntax Error", EnhancedCode{5, 5, 2});
  return reply;
}

std::optional<CommandMatch> MatchCommand(std::string_view line) {
  for (const CommandRow& row : CommandTable()) {
    // The prefix test comes first, so the index after the word is in range once equal lengths are
    // ruled out. The returned parameter views `line`, whose text must outlive the match.
    if (!StartsWithNoCase(line, row.word)) continue;
    if (line.size() == row.word.size()) return CommandMatch{&row, {}};
    if (line[row.word.size()] == ' ') return CommandMatch{&row, line.substr(row.word.size() + 1)};
  }
  return std::nullopt;
}

}  // namespace corvane
