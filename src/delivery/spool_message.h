// A spool file as the delivery reads it: header lines, body lines, and the envelope taken
// from its own From, To, Cc and Bcc headers (not from the SMTP envelope it arrived with).
#pragma once

#include <string>
#include <vector>

#include "server/email_address.h"

namespace corvane {

struct SpoolMessage {
  std::vector<std::string> header_lines;  // as stored, folded lines as separate lines
  std::vector<std::string> body_lines;    // ".." at the start made "."
  std::string sender;                     // the first From entry's address, or empty
  std::vector<std::string> recipients;    // To, then Cc, then Bcc
  std::vector<EmailAddressItem> to_list;

  // The lines as they go after DATA: header lines, an empty line, body lines, each with
  // CR LF, a leading "." doubled; without the end line.
  std::string MessageText() const;
  std::string ToListText() const;
};

// Loads a spool file: header lines up to the first empty line (or up to a line "." or the
// end, when no empty line comes first: then there is no body), body lines up to the first
// line "." or the end. Lines end at LF, a CR before it dropped. Throws std::runtime_error
// naming the file when it cannot be read.
SpoolMessage LoadSpoolFile(const std::string& path);
SpoolMessage ParseSpoolText(const std::string& text);

// Rewrites lone "." lines (all but the last line) as ",." and ends every line with CR LF,
// replacing the file by its copy ("test.txt" beside it) with one rename, so the message is
// always whole under one of the two names. Leaves a file that needs no change untouched.
// Returns the file's text as it now stands, so the loader need not read it again. Throws
// std::runtime_error on a file error.
std::string RewriteLoneDots(const std::string& path);

}  // namespace corvane
