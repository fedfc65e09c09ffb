// What one DNS reply of the block list says about a client, and how long that may be kept:
// the verdict rule (listed exactly when an A record of the answer is 127.0.0.2) beside the
// reply's own TTLs, each kind of answer under its own cap.
#pragma once

#include <chrono>

#include "platform/dns_message.h"

namespace corvane {

// A listing may stand for an hour; a client not listed may be listed any minute, so its
// answer stands for five at most.
inline constexpr std::chrono::seconds kMaxKeepListed{3600};
inline constexpr std::chrono::seconds kMaxKeepNotListed{300};

struct BlockListAnswer {
  bool listed = false;
  std::chrono::seconds keep_for{0};  // 0: ask again next time
};

// An answer with A records is kept for the smallest of their TTLs; one without (NXDOMAIN,
// or NOERROR with no A record) for its SOA's negative TTL, and not at all without an SOA:
// nothing then stops two caches from handing a stale "no" back and forth. A reply that is
// neither NOERROR nor NXDOMAIN is not listed and not kept.
BlockListAnswer ReadBlockListAnswer(const DnsReply& reply);

}  // namespace corvane
