// The SMTP envelope a message was accepted under, kept beside its spool file as
// "<spool file>.env", so the sweep sends it to exactly the people the client named: a line
// "MAIL FROM:<sender>" (empty for a bounce), then one "RCPT TO:<recipient>" line for each
// recipient that got 250, in order, every line ended by LF. Written and flushed before the
// spool file gets its name; a spool file without one goes by its headers.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/spool_message.h"

namespace corvane {

inline std::string EnvelopeFileOf(const std::string& spool_file) { return spool_file + ".env"; }

// An envelope that cannot be written or read as one: its text says why.
struct EnvelopeFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The file's text. Throws EnvelopeFileError for an address that could not stand in a
// command to the exchanger, or for no recipient at all.
std::string FormatEnvelopeFile(const std::string& sender, const std::vector<std::string>& recipients);

// The envelope a file's text holds. Throws EnvelopeFileError for anything else.
Envelope ParseEnvelopeFile(std::string_view text);

// Creates `path` new (never replacing a file), writes `text` and flushes it to disk.
// Returns 0 or the error number (EEXIST when the name is taken); nothing is left on error.
int WriteEnvelopeFile(const std::string& path, std::string_view text);

// The envelope kept beside `spool_file`, or nullopt when there is none. Throws
// std::system_error when it cannot be read, EnvelopeFileError when it is no envelope.
std::optional<Envelope> ReadEnvelopeFile(const std::string& spool_file);

}  // namespace corvane
