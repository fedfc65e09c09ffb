// A list change as it travels on the shared lists' channel: "corvane/1 <list> <kind>",
// a line feed, then the entry (binary-safe in Redis, checked as an entry here).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rules/shared_list.h"

namespace corvane {

// A clear-time claim is never sent: the gateway that wins it sends a clear.
std::string EncodeChange(const ListChange& change);

// Nothing for a message that is no change of a list this gateway shares with an entry
// that list takes (IsSharedEntry); a clear carries no entry.
std::optional<ListChange> DecodeChange(std::string_view message);

}  // namespace corvane
