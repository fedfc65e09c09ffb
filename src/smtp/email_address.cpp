#include "smtp/email_address.h"

#include <cctype>

#include "platform/text.h"

namespace corvane {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Walks a mailbox text and tells, for every character, whether it stands inside a quoted
// string, inside a comment, or is escaped, so the callers see only the structure.
class MailboxScanner {
 public:
  explicit MailboxScanner(std::string_view text) : text_(text) {}

  // Position of the first structural `c` (outside quotes, comments and escapes) at or
  // after `from`, or npos.
  std::size_t Find(char c, std::size_t from) const {
    Walk(from, [&](std::size_t i, Kind kind) { return kind == Kind::kPlain && text_[i] == c; });
    return found_;
  }

  // The text of [from, to) with comments removed. Quotes and escapes are kept when
  // `keep_quoting`, else quoted strings lose their quotes and escapes their backslash.
  std::string Clean(std::size_t from, std::size_t to, bool keep_quoting, bool drop_blanks) const {
    std::string out;
    Walk(from, [&](std::size_t i, Kind kind) {
      if (i >= to) return true;
      char c = text_[i];
      switch (kind) {
        case Kind::kComment: break;
        case Kind::kQuote:
        case Kind::kEscape:
          if (keep_quoting) out += c;
          break;
        case Kind::kQuoted: out += c; break;
        case Kind::kPlain:
          if (!(drop_blanks && IsBlank(c))) out += c;
          break;
      }
      return false;
    });
    return out;
  }

 private:
  enum class Kind { kPlain, kQuote, kQuoted, kEscape, kComment };

  template <typename Visit>
  void Walk(std::size_t from, Visit visit) const {
    found_ = std::string_view::npos;
    bool quoted = false;
    int depth = 0;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      char c = text_[i];
      Kind kind;
      bool escaped_next = false;
      if (c == '\\' && i + 1 < text_.size()) {
        kind = depth > 0 ? Kind::kComment : Kind::kEscape;
        escaped_next = true;
      } else if (depth > 0) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        kind = Kind::kComment;
      } else if (quoted) {
        if (c == '"') {
          quoted = false;
          kind = Kind::kQuote;
        } else {
          kind = Kind::kQuoted;
        }
      } else if (c == '"') {
        quoted = true;
        kind = Kind::kQuote;
      } else if (c == '(') {
        depth = 1;
        kind = Kind::kComment;
      } else {
        kind = Kind::kPlain;
      }
      if (i >= from && visit(i, kind)) {
        found_ = i;
        return;
      }
      if (escaped_next) {
        ++i;
        Kind escaped = depth > 0 ? Kind::kComment : Kind::kQuoted;
        if (i >= from && visit(i, escaped)) {
          found_ = i;
          return;
        }
      }
    }
  }

  std::string_view text_;
  mutable std::size_t found_ = std::string_view::npos;
};

// A source route ("@a,@b:user@host") in front of the address is not part of the mailbox.
std::string DropSourceRoute(std::string address) {
  if (!address.empty() && address.front() == '@') {
    std::size_t colon = address.find(':');
    if (colon != std::string::npos) address.erase(0, colon + 1);
  }
  return address;
}

bool IsAtext(unsigned char c) {
  if (std::isalnum(c) != 0 || c == ' ') return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~.").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// An address goes into commands to the exchanger and into list files, where a control
// character would end a line early: such a text is no address.
std::string CheckedAddress(std::string address) {
  for (char c : address) {
    if (IsControl(c)) throw ControlCharacterInAddress();
  }
  return address;
}

// A display name is shown in protocol and status lines, one line each.
std::string OneLineName(std::string name) {
  for (char& c : name) {
    if (IsControl(c)) c = ' ';
  }
  return name;
}

}  // namespace

std::string EmailAddressItem::Text() const {
  if (name.empty()) return address;
  return QuoteDisplayName(name) + " <" + address + ">";
}

EmailAddressItem ParseMailbox(std::string_view raw) {
  std::string_view text = TrimControl(raw);
  MailboxScanner scan(text);
  EmailAddressItem item;
  std::size_t open = scan.Find('<', 0);
  if (open == std::string_view::npos) {
    item.address = CheckedAddress(std::string(TrimControl(scan.Clean(0, text.size(), true, false))));
    return item;
  }
  std::size_t at = scan.Find('@', 0);
  if (at != std::string_view::npos && at < open) throw AddressError("@ Outside address");
  item.name = OneLineName(std::string(TrimControl(scan.Clean(0, open, false, false))));
  std::size_t close = scan.Find('>', open + 1);
  if (close == std::string_view::npos) close = text.size();
  item.address = CheckedAddress(DropSourceRoute(scan.Clean(open + 1, close, true, true)));
  return item;
}

std::string QuoteDisplayName(std::string_view name) {
  bool plain = true;
  for (char c : name) plain = plain && IsAtext(static_cast<unsigned char>(c));
  if (plain) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace corvane
