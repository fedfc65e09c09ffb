#include "delivery/header_addresses.h"

#include "platform/base64.h"
#include "platform/code_page.h"
#include "platform/text.h"

namespace corvane {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The decoded text of one encoded word in Windows-1252 (where its charset allows), or
// false when it is not one.
bool DecodeWord(std::string_view word, std::string& out) {
  // =?charset?X?text?=
  if (!word.starts_with("=?") || !word.ends_with("?=")) return false;
  std::string_view inner = word.substr(2, word.size() - 4);
  std::size_t q1 = inner.find('?');
  if (q1 == std::string_view::npos || q1 + 2 >= inner.size() || inner[q1 + 2] != '?') return false;
  std::string_view charset = inner.substr(0, q1);
  charset = charset.substr(0, charset.find('*'));  // RFC 2231 language suffix
  char encoding = static_cast<char>(inner[q1 + 1] & ~0x20);
  std::string_view text = inner.substr(q1 + 3);
  std::string bytes;
  if (encoding == 'B') {
    try {
      bytes = Base64Decode(text);
    } catch (const Base64Error&) {
      return false;
    }
  } else if (encoding == 'Q') {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') {
        bytes += ' ';
      } else if (text[i] == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
        bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
      } else {
        bytes += text[i];
      }
    }
  } else {
    return false;
  }
  out = CharsetToCp1252(charset, bytes);
  return true;
}

}  // namespace

// Where the encoded word that opens at `start` closes ("?="), or npos. Its text ends at the
// first "?" after the encoding (no encoded word holds one there), so each try looks only as
// far as the next "?" or blank: the decode of a whole value is linear, however many "=?"
// it holds without their end.
static std::size_t EncodedWordEnd(std::string_view text, std::size_t start) {
  std::size_t charset_end = text.find_first_of("? \t", start + 2);
  if (charset_end == std::string_view::npos || text[charset_end] != '?' || charset_end + 2 >= text.size() ||
      text[charset_end + 2] != '?') {
    return std::string_view::npos;
  }
  std::size_t end = text.find_first_of("? \t", charset_end + 3);
  if (end == std::string_view::npos || text[end] != '?' || end + 1 >= text.size() || text[end + 1] != '=') {
    return std::string_view::npos;
  }
  return end;
}

std::string DecodeEncodedWords(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  bool after_word = false;  // the last thing written was a decoded word
  while (true) {
    std::size_t start = text.find("=?", pos);
    if (start == std::string_view::npos) break;
    std::size_t end = EncodedWordEnd(text, start);
    std::string decoded;
    if (end == std::string_view::npos || !DecodeWord(text.substr(start, end + 2 - start), decoded)) {
      out.append(text.substr(pos, start + 2 - pos));
      pos = start + 2;
      after_word = false;
      continue;
    }
    std::string_view between = text.substr(pos, start - pos);
    if (!after_word || between.find_first_not_of(" \t") != std::string_view::npos) out.append(between);
    out += decoded;
    pos = end + 2;
    after_word = true;
  }
  out.append(text.substr(pos));
  return out;
}

std::vector<EmailAddressItem> ParseAddressList(std::string_view text, std::vector<std::string>* unsafe) {
  std::vector<EmailAddressItem> list;
  std::vector<std::string> entries;
  std::string current;
  bool quoted = false;
  bool angle = false;
  int comment = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      current += c;
      current += text[++i];
      continue;
    }
    if (quoted) {
      quoted = c != '"';
    } else if (comment > 0) {
      comment += c == '(' ? 1 : (c == ')' ? -1 : 0);
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      comment = 1;
    } else if (c == '<') {
      angle = true;
    } else if (c == '>') {
      angle = false;
    } else if (!angle && (c == ',' || c == ';')) {
      entries.push_back(current);
      current.clear();
      continue;
    } else if (!angle && c == ':') {
      current.clear();  // a group's name
      continue;
    }
    current += c;
  }
  entries.push_back(current);
  for (const std::string& entry : entries) {
    if (TrimControl(entry).empty()) continue;
    try {
      EmailAddressItem item = ParseMailbox(entry);
      if (item.name.find("=?") != std::string::npos) {
        item.name = DecodeEncodedWords(item.name);
        for (char& c : item.name) {
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';  // shown on one line
        }
      }
      if (!item.address.empty()) list.push_back(std::move(item));
    } catch (const ControlCharacterInAddress&) {
      if (unsafe != nullptr) unsafe->push_back(entry);
    } catch (const AddressError&) {
      // An entry no one can send to is left out of the envelope.
    }
  }
  return list;
}

std::string AddressListText(const std::vector<EmailAddressItem>& list) {
  std::string out;
  for (const auto& item : list) {
    if (!out.empty()) out += ", ";
    out += item.Text();
  }
  return out;
}

}  // namespace corvane
