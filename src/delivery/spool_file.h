// A spool file on its way to the exchanger, read as a stream so that a message of any size
// costs bounded memory: the envelope its headers give (for a file that came without its
// SMTP envelope), and its text, byte for byte as it was kept, dot-stuffed for the wire.
#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "delivery/message_source.h"
#include "delivery/spool_message.h"
#include "platform/file_io.h"

namespace corvane {

// The envelope of a spool file by the header rule: From, To, Cc and Bcc of its header
// lines (up to the first empty line). Throws std::system_error.
Envelope ReadHeaderEnvelope(const std::string& path);

// The text of a spool file as it goes after DATA (see DotStuffer), read piece by piece.
class SpoolMessageSource : public MessageSource {
 public:
  // Opens the file; throws std::system_error naming it.
  explicit SpoolMessageSource(const std::string& path);
  bool Next(std::string& out) override;

 private:
  std::string path_;
  UniqueFd fd_;
  std::unique_ptr<char[]> buffer_;
  DotStuffer stuffer_;
  bool done_ = false;
};

}  // namespace corvane
