// One SMTP reply: code, text lines and an optional enhanced status code, and its wire form.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvane {

struct EnhancedCode {
  int klass = 0;
  int subject = 0;
  int detail = 0;
  std::string ToString() const;
  bool operator==(const EnhancedCode&) const = default;
};

struct SmtpReply {
  int code = 0;
  std::vector<std::string> text;
  std::optional<EnhancedCode> enhanced;

  // One line of text; an empty text means no lines.
  void SetText(const std::string& line);

  // The reply as it goes on the wire, every line ended by CR LF. A reply without text gets
  // the default text of its code's hundred.
  std::string Format() const;
};

// "Ok" for 2xx, "Unknown Internal Error" for 5xx, and so on.
std::string DefaultReplyText(int code);

}  // namespace corvane
