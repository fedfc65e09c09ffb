// Reading the address headers of a stored message: folded lines joined, RFC 2047 encoded
// words decoded, and a comma-separated address list split into mailboxes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "smtp/email_address.h"

namespace corvane {

// Decodes every "=?charset?B|Q?text?=" word into Windows-1252 where the charset allows
// (see CharsetToCp1252). Blanks between two encoded words are dropped. Malformed words
// stay as text.
std::string DecodeEncodedWords(std::string_view text);

// The entries of an address list, split at the commas of the raw header text (outside
// quotes, comments and angle brackets); encoded words of each display name are decoded
// afterwards, so a decoded comma, quote or bracket stays part of its name, and a control
// character a name decodes to becomes a blank. An entry that cannot be parsed is skipped,
// group names ("team: a@b, c@d;") are dropped and their members kept. An entry whose
// address holds a control character is skipped too, and given to `unsafe` when not null.
std::vector<EmailAddressItem> ParseAddressList(std::string_view text, std::vector<std::string>* unsafe = nullptr);

// The entries written out and joined by ", ": the address alone, or the display name (quoted
// where needed), a blank and the address in angle brackets.
std::string AddressListText(const std::vector<EmailAddressItem>& list);

}  // namespace corvane
