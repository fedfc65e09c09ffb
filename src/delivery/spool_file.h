// A spool file on its way to the exchanger, read as a stream so that a message of any size
// costs bounded memory: the lone-dot rewrite, the envelope from its headers, and its text.
// Every reader sees the lines as the rewrite makes them, so a file whose rewrite could not
// be written is still delivered exactly as a rewritten one would be.
#pragma once

#include <string>
#include <system_error>

#include "delivery/message_source.h"
#include "delivery/spool_message.h"
#include "platform/file_lines.h"

namespace corvane {

// The lines of a spool file as the lone-dot rewrite leaves them: a line that is exactly
// "." becomes ",." unless it is the file's last line.
class RewrittenLines {
 public:
  explicit RewrittenLines(const std::string& path);
  // Throws std::system_error when the file cannot be read.
  bool Next(std::string& line);
  // Whether the rewritten file would differ from the file so far (a lone dot, a line not
  // ended by CR LF).
  bool Changed() const { return changed_; }

 private:
  FileLines file_;
  std::string ahead_;
  bool ahead_crlf_ = false;
  bool has_ahead_ = false;
  bool started_ = false;
  bool changed_ = false;
};

// The copy could not be written or put in place; the spool file is as it was.
struct RewriteFailed : std::system_error {
  using std::system_error::system_error;
};

// Rewrites lone "." lines (all but the last line) as ",." and ends every line with CR LF,
// through the scratch file "test.txt" beside it and one rename, so the message is always
// whole under one of the two names. A file that needs no change is left untouched. Returns
// whether the file was rewritten. Throws std::system_error when it cannot be read, and
// RewriteFailed when the copy cannot be written (no space, an I/O error).
bool RewriteLoneDots(const std::string& path);

// The envelope of a spool file, from its header lines. Throws std::system_error.
Envelope ReadSpoolEnvelope(const std::string& path);

// The text of a spool file as it goes after DATA, read piece by piece.
class SpoolMessageSource : public MessageSource {
 public:
  explicit SpoolMessageSource(const std::string& path) : lines_(path) {}
  bool Next(std::string& out) override;

 private:
  RewrittenLines lines_;
  MessageLoader loader_;
  bool separator_written_ = false;
  bool done_ = false;
};

}  // namespace corvane
