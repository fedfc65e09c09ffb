/*
 * Compares a key of the current day with the stored one and switches both protocol files when they
 * differ.
 */
#include "records/protocol_rotation.h"

#include "records/protocol_files.h"

namespace corvane {

ProtocolRotation::ProtocolRotation(const Clock& clock, const NameStamps& stamps, ExchangerProtocol& exchanger,
                                   SessionProtocol& session)
    : clock_(clock), stamps_(stamps), exchanger_(exchanger), session_(session), log_date_(DateOf(clock.Now().tm)) {}

std::string ProtocolRotation::DateOf(const std::tm& tm) {
  // Years since 1900 and the day counted from 0: 1 February 2024 gives "124-31".
  return std::to_string(tm.tm_year) + "-" + std::to_string(tm.tm_yday);
}

void ProtocolRotation::Run() {
  std::string today = DateOf(clock_.Now().tm);
  if (today == log_date_) return;
  log_date_ = today;
  RotateProtocolFiles(stamps_, exchanger_, session_);
}

}  // namespace corvane
