// RFC 822 mailbox parsing for MAIL FROM and RCPT TO, and the text form of an address.
// The parser does no I/O and rejects input only with AddressError.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane {

struct AddressError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An address with a byte below 0x20 or 0x7F: never a command line's part.
struct ControlCharacterInAddress : AddressError {
  ControlCharacterInAddress() : AddressError("Control character in address") {}
};

struct EmailAddressItem {
  std::string name;     // display name, unquoted; empty when none was given
  std::string address;  // the bare address

  // The bare address, or the display name (quoted where needed), a blank and the
  // address in angle brackets.
  std::string Text() const;
};

// Parses one mailbox: an optional display name before "<address>", or a bare address;
// quoted strings, comments and backslash escapes are honoured and text after the closing
// angle bracket is ignored. "<>" gives an empty address. An at sign in the display name
// raises AddressError("@ Outside address"); a control character (below 0x20, or 0x7F) in
// the address raises AddressError("Control character in address"). Control characters in
// the display name become blanks.
EmailAddressItem ParseMailbox(std::string_view text);

// The display name as it stands in a header: bare when it holds only letters, digits,
// blanks and the characters of an address's local part, else in double quotes with
// backslash escapes.
std::string QuoteDisplayName(std::string_view name);

}  // namespace corvane
