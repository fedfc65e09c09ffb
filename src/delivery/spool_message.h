// A stored message as the delivery reads it: the envelope taken from its own From, To, Cc
// and Bcc headers (for a message that came without its SMTP envelope), the text as it goes
// after DATA, and the loading rules of the test message (header lines up to the first
// empty line, body lines up to the first line ".").
#pragma once

#include <cstddef>
#include <set>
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
// line a blank. For texts made of lines, such as the test message.
void AppendDataLine(std::string& out, std::string_view line, bool header);

// Turns a stored message, bytes exactly as kept, into the text that follows DATA, piece by
// piece: a "." that begins a line (the first byte, or one after CR LF) is doubled, which the
// exchanger takes off again, and nothing else changes, with two exceptions where servers
// read line ends differently: a bare LF before a "." becomes CR LF (a server that ends lines
// at LF would otherwise take the dot off, or see the end of the data), and so does a bare
// CR before a lone "." (then CR, LF or the end). The text ends with CR LF, which Finish
// adds when the message does not.
class DotStuffer {
 public:
  void Feed(std::string_view bytes, std::string& out);
  void Finish(std::string& out);

 private:
  void Emit(std::string_view bytes, std::string& out);
  void Take(char c, std::string& out);

  // What is held back until the next byte tells what it is.
  enum class Held { kNothing, kCr, kCrDot, kLf };

  bool line_start_ = true;
  Held held_ = Held::kNothing;
  bool ends_crlf_ = false;
  bool empty_ = true;
  char last_ = 0;
};

// The envelope of a message: the SMTP envelope it was accepted under, or, for a message
// that came without one, the first From entry's address and the addresses of the first
// To, Cc and Bcc headers in that order.
struct Envelope {
  std::string sender;
  std::vector<std::string> recipients;
  std::vector<EmailAddressItem> to_list;  // from the To header; empty for an SMTP envelope
  bool from_smtp = false;                 // the SMTP envelope, not the header rule
  // Address entries refused for a control character: such a message is never sent.
  std::vector<std::string> unsafe_entries;

  std::string ToListText() const;  // the To list of the header rule
  // Who has the message, for the protocol line: of an SMTP envelope, the recipients whose
  // RecipientKey `has` holds, in envelope order; by the header rule, the To list text.
  std::string DeliveredText(const std::set<std::string>& has) const;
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
