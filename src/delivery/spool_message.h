// A stored message as the delivery reads it: the loading rules (header lines up to the
// first empty line, body lines up to the first line "."), the envelope taken from its own
// From, To, Cc and Bcc headers (not from the SMTP envelope it arrived with), and the text
// as it goes after DATA.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "smtp/email_address.h"

namespace corvane {

// The loading rules as a state machine over the lines of a message, one line at a time.
class MessageLoader {
 public:
  enum class Part {
    kHeader,     // a header line, unchanged (folded lines too)
    kSeparator,  // the empty line that ends the header block
    kBody,       // a body line, ".." at its start made "."
    kDropped,    // the line "." that ends the message, and every line after it
  };
  // Classifies the next line; a body line may be changed in place.
  Part Take(std::string& line);

 private:
  enum class State { kHeaders, kBody, kEnd } state_ = State::kHeaders;
};

// Writes one line as it goes after DATA: a leading "." doubled, CR LF added. A bare CR is
// what some servers take for a line end: in a body line it becomes one (CR LF), in a header
// line a blank, so the exchanger sees the header block the envelope was read from.
void AppendDataLine(std::string& out, std::string_view line, bool header);

// The envelope of a message: the first From entry's address, and the addresses of the
// first To, Cc and Bcc headers in that order.
struct Envelope {
  std::string sender;
  std::vector<std::string> recipients;
  std::vector<EmailAddressItem> to_list;
  // Address entries refused for a control character: such a message is never sent.
  std::vector<std::string> unsafe_entries;

  std::string ToListText() const;
};

// Collects the address headers from the header lines, given in order, and reads them.
class EnvelopeReader {
 public:
  // A header value is seen up to this size; more is an attack, not an address list.
  static constexpr std::size_t kMaxHeaderValue = 1 << 20;

  void AddHeaderLine(const std::string& line);
  Envelope Finish() const;

 private:
  struct Header {
    std::string_view name;
    std::string value;  // folded lines joined by a blank
    bool seen = false;
    bool open = false;  // the header's continuation lines still follow
  };
  Header headers_[4] = {{"From", {}}, {"To", {}}, {"Cc", {}}, {"Bcc", {}}};
};

// A message loaded whole into memory; for small texts such as a test message.
struct SpoolMessage {
  std::vector<std::string> header_lines;
  std::vector<std::string> body_lines;
  Envelope envelope;

  // Header lines, an empty line, body lines, each with CR LF, a leading "." doubled;
  // without the end line.
  std::string MessageText() const;
};

SpoolMessage ParseSpoolText(const std::string& text);

}  // namespace corvane
