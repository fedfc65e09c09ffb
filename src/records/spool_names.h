// The names of the spool's files, in one place: what the intake writes, what the sweep
// takes, what sits beside a message while it is delivered, and which of them the start-up
// may take for leftovers of a crash. Files in the spool and the hold folder rely on these
// names across versions: they never change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

inline constexpr std::string_view kSpoolPrefix = "MSG_";             // before the unique stamp
inline constexpr std::string_view kIntakeSuffix = ".tmp";            // the intake still writes it
inline constexpr std::string_view kMessageSuffix = ".eml";           // a message the sweep takes
inline constexpr std::string_view kUndeliveredTag = ".undelivered";  // put aside: "<stem>.undelivered.eml"

// A message's name in the spool: ends with ".eml" and has a stem.
bool IsMessageName(std::string_view name);

// Beside a message "<x>.eml": its delivery progress, its "delivered" marker (a disposal
// that failed), and the copy of its envelope.
inline std::string ProgressFileOf(const std::string& message) { return message + ".done"; }
inline std::string DeliveredMarkerOf(const std::string& message) { return message + ".delivered"; }
inline std::string EnvelopeFileOf(const std::string& message) { return message + ".env"; }

// For a file beside a message (progress, marker or envelope copy): the message's name;
// nullopt for any other name.
std::optional<std::string> MessageOfRecord(std::string_view name);

// A file the intake or a session left unfinished ("*.tmp"), or the scratch copy of an older
// version ("test.txt", "test.txt.tmp-XXXXXX").
bool IsIntakeLeftover(std::string_view name);

}  // namespace corvane
