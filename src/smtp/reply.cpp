/*
 * Turns a reply's code, enhanced code and text lines into the bytes sent to the client.
 */
#include "smtp/reply.h"

namespace corvane {

std::string EnhancedCode::ToString() const {
  return std::to_string(klass) + "." + std::to_string(subject) + "." + std::to_string(detail);
}

void SmtpReply::SetText(const std::string& line) {
  text.clear();
  if (!line.empty()) text.push_back(line);
}

std::string DefaultReplyText(int code) {
  switch (code / 100) {
    case 1: return "Information";
    case 2: return "Ok";
    case 3: return "Temporary Error";
    case 4: return "Permanent Error";
    default: return "Unknown Internal Error";
  }
}

std::string SmtpReply::Format() const {
  const std::string number = std::to_string(code);
  const std::string enh = enhanced ? enhanced->ToString() + " " : std::string();
  std::vector<std::string> lines = text;
  // The default goes into a local copy, so the reply itself stays without text.
  if (lines.empty()) lines.push_back(DefaultReplyText(code));
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += number;
    // A hyphen marks that more lines follow and a blank marks the last: code 250 with lines "a"
    // and "b" gives "250-a" and "250 b".
    out += (i + 1 < lines.size()) ? '-' : ' ';
    out += enh;
    out += lines[i];
    out += "\r\n";
  }
  return out;
}

}  // namespace corvane
