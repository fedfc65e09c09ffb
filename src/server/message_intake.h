// Taking a message in: spooled under a unique stamp, scanned for blocked words, and made
// durable before the client hears 250; a spam message is deleted at once and its grey
// list key forgotten.
#pragma once

#include <istream>
#include <string>

#include "platform/shared_folder_sync.h"
#include "records/name_stamps.h"
#include "records/working_paths.h"
#include "rules/blocked_words.h"
#include "rules/greylist.h"
#include "smtp/context.h"
#include "smtp/verdicts.h"

namespace corvane {

class MessageIntake {
 public:
  MessageIntake(const WorkingPaths& paths, const NameStamps& stamps, BlockedWords& blocked_words, Greylist& greylist);

  // drAccepted, drSpamDeleted, drSystemFull (no space) or drFailed; nothing of a message
  // that was not accepted stays in the spool.
  TIdDataReply Receive(const TIdSMTPServerContext& context, std::istream& message);

 private:
  const WorkingPaths& paths_;
  const NameStamps& stamps_;
  BlockedWords& blocked_words_;
  Greylist& greylist_;
  SharedFolderSync spool_sync_;  // sessions finishing together share the spool's flush
};

}  // namespace corvane
