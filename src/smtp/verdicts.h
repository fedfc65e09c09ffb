// The one-byte answers of the MAIL FROM, RCPT TO and end-of-DATA events.
#pragma once

#include <cstdint>

namespace corvane {

enum TIdMailFromReply : std::uint8_t {
  mfAccept = 0,
  mfReject = 1,
  mfGreylist = 2,
};

enum TIdRCPToReply : std::uint8_t {
  rtAccept = 0,
  rtNoRelay = 1,
  rtInvalid = 2,
  rtForward = 3,
  rtNotLocal = 4,
  rtTooMany = 5,
  rtDisabled = 6,
  rtDisabledTemp = 7,
  rtGreylist = 8,
  rtBlockedIP = 9,
  rtUnknownUser = 10,  // the exchanger has no such mailbox
};

enum TIdDataReply : std::uint8_t {
  drOk = 0,
  drAccepted = 1,
  drMailboxFull = 2,
  drSystemFull = 3,
  drLocalError = 4,
  drFailed = 5,
  drSpamDeleted = 6,
  drTooLarge = 7,
};

}  // namespace corvane
