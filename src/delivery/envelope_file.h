// The SMTP envelope a message was accepted under, kept with its spool file so the sweep
// sends it to exactly the people the client named: a line "MAIL FROM:<sender>" (empty for a
// bounce), then one "RCPT TO:<recipient>" line for each recipient that got 250, in order,
// every line ended by LF. It is the spool file's extended attribute "user.corvane.envelope",
// which the file's own flush makes durable with its bytes (a crash leaves both or neither,
// and no further flush is paid), and the file "<spool file>.env" beside it: a copy the
// sweep writes at each tick, whatever the exchanger does, and before it sends the message,
// for people and for tools that drop attributes when they copy. Where the file system has no user attributes
// or no room for this one, the file alone holds it, and is flushed before the spool file
// gets its name. A spool file with neither goes by its headers.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/spool_message.h"

#include "records/spool_names.h"

namespace corvane {

inline constexpr const char* kEnvelopeAttribute = "user.corvane.envelope";

// EnvelopeFileOf (records/spool_names.h) names the file beside a message.

// An envelope that cannot be written or read as one: its text says why.
struct EnvelopeFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file's text. Throws EnvelopeFileError for an address that could not stand in a
// command to the exchanger, or for no recipient at all.
std::string FormatEnvelopeFile(const std::string& sender, const std::vector<std::string>& recipients);

// The envelope a file's text holds. Throws EnvelopeFileError for anything else.
Envelope ParseEnvelopeFile(std::string_view text);

// Creates `path` new (never replacing a file) and writes `text`, flushed to disk when
// `flush`. Returns 0 or the error number (EEXIST when the name is taken); nothing is left
// on error.
int WriteEnvelopeFile(const std::string& path, std::string_view text, bool flush = true);

// The envelope kept with `spool_file` (its attribute, else the file beside it: the
// attribute is the one a crash cannot have cut short), or nullopt when there is none.
// Throws std::system_error when it cannot be read, EnvelopeFileError when it is no
// envelope.
std::optional<Envelope> ReadKeptEnvelope(const std::string& spool_file);

enum class CopyOutcome { kNone, kInStep, kWritten, kReplaced, kFailed };

// Makes the file beside `spool_file` hold what its attribute holds: written when missing,
// replaced (whole, by a rename) when it differs (a copy a crash cut short, or edited by
// hand). kNone when the file has no attribute. Never flushed: the attribute rules. The
// attribute's text goes to `attribute` when given and read.
CopyOutcome KeepEnvelopeCopy(const std::string& spool_file, std::optional<std::string>* attribute = nullptr);
// Its two steps, with `folder` the spool file's own folder, opened once (OpenFolderBase) for
// many: the attribute's text (nullopt when there is none; throws std::system_error when the
// file cannot be read, EnvelopeFileError for one too large), then the copy made to hold it.
std::optional<std::string> ReadEnvelopeAttributeAt(int folder, const std::string& spool_file);
CopyOutcome WriteEnvelopeCopyAt(int folder, const std::string& spool_file, const std::string& attribute);

}  // namespace corvane
