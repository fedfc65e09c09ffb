// What becomes of a spool file after one send to the exchanger, or after it could not be
// read: decided here from the outcome alone, carried out by the sweep. A message leaves the
// spool as delivered only after the exchanger's 250; a failure that may pass never moves it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "delivery/exchanger_client.h"

namespace corvane {

enum class SpoolFileStatus {
  kDone,                  // delivered, or put aside, or gone
  kWaiting,               // left in the spool for a later tick
  kExchangerUnavailable,  // left in the spool; the tick's other files wait too
  kCancelled,             // the program is stopping
  kMoreRecipients,        // delivered to some; the exchanger deferred others, who may
                          // go in a transaction of their own at once
};

enum class SpoolFileFate {
  kGone,      // no longer there: nothing left to do
  kWaits,     // stays in the spool
  kDisposed,  // everyone who can have it has it: kept in the hold folder or deleted
  kFinished,  // the last ones were refused and earlier sends reached the others: disposed
              // of as delivered to them
  kPutAside,  // nobody can have it: moved to the hold folder, marked undelivered
};

// A spool file that could not be read this many ticks in a row (for a lasting reason, such
// as no permission) is put aside.
constexpr int kMaxUnreadableTicks = 5;

struct Settlement {
  SpoolFileFate fate = SpoolFileFate::kWaits;
  SpoolFileStatus status = SpoolFileStatus::kWaiting;
  std::vector<std::string> refused_said;  // a diagnostic line for each recipient refused for good
  bool keep_refused = false;              // those refused are written down and never asked again
  std::string said;                       // the diagnostic line of the outcome, if any
  std::string reason;                     // kPutAside: why
  bool record_delivery = false;           // kDisposed: the protocol line, the counter and the status line
  int unreadable_ticks = 0;               // lasting read failures in a row to remember (0: none)
};
// Every line said is meant to follow "<file name>: ".

// After a send that named `asked` recipients; `delivered_before`: earlier sends reached some.
Settlement SettleSend(const SendResult& sent, std::size_t asked, bool delivered_before);

// After the file could not be read for `error` (an errno value, `why` its text), with
// `unreadable_ticks` lasting failures in a row before this one.
Settlement SettleUnreadable(int error, int unreadable_ticks, const std::string& why);

}  // namespace corvane
