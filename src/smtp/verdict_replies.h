// The reply that each MAIL FROM, RCPT TO and end-of-DATA verdict selects.
#pragma once

#include <optional>
#include <string_view>

#include "smtp/reply.h"
#include "smtp/verdicts.h"

namespace corvane {

// The text of a temporary refusal by greylisting.
inline constexpr std::string_view kGreylistText =
    "Message delayed, see https://en.wikipedia.org/wiki/Greylisting ; Please try again later";

struct VerdictReply {
  int code;
  std::optional<EnhancedCode> enhanced;
  std::string_view text;  // "%s" stands for the address, or as the verdict says
  bool never_enhanced = false;
};

// Throw std::out_of_range for a value outside the type.
const VerdictReply& MailFromReply(MailFromVerdict verdict);
const VerdictReply& RcptToReply(RcptVerdict verdict);
const VerdictReply& DataReply(DataVerdict verdict);

}  // namespace corvane
