#include "delivery/test_message.h"

#include <cstdio>

#include "delivery/header_addresses.h"
#include "delivery/spool_message.h"
#include "platform/internet_date.h"
#include "platform/whole_file.h"
#include "platform/whole_number.h"

namespace corvane {

namespace {

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// RFC 2047 "Q" words in Windows-1252, each at most 75 characters, separated by blanks.
std::string EncodedWords(std::string_view text) {
  static constexpr std::string_view kOpen = "=?windows-1252?Q?";
  std::string out;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += std::string(kOpen) + word + "?=";
    word.clear();
  };
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    std::string piece;
    if (byte == ' ') {
      piece = "_";
    } else if (std::isalnum(byte) != 0 && byte < 0x80) {
      piece = std::string(1, c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "=%02X", byte);
      piece = hex;
    }
    if (kOpen.size() + word.size() + piece.size() + 2 > 75) flush();
    word += piece;
  }
  flush();
  return out;
}

std::string HeaderValue(std::string_view value) { return IsAscii(value) ? std::string(value) : EncodedWords(value); }

// The To header: each entry's address, with its display name (encoded where needed).
std::string ToHeader(const std::vector<EmailAddressItem>& list) {
  std::string out;
  for (const EmailAddressItem& item : list) {
    if (!out.empty()) out += ", ";
    if (item.name.empty()) {
      out += item.address;
    } else if (IsAscii(item.name)) {
      out += item.Text();
    } else {
      out += EncodedWords(item.name) + " <" + item.address + ">";
    }
  }
  return out;
}

// The header's value, folded lines joined; empty when there is none.
std::string HeaderOf(const std::vector<std::string>& lines, std::string_view name) {
  std::string value;
  bool open = false;
  for (const std::string& line : lines) {
    bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (continuation) {
      std::size_t text = line.find_first_not_of(" \t");
      if (open && text != std::string::npos) value += " " + line.substr(text);
      continue;
    }
    if (open) break;  // the first such header only
    std::size_t colon = line.find(':');
    if (colon == name.size() && line.size() >= name.size()) {
      bool same = true;
      for (std::size_t i = 0; i < name.size(); ++i) {
        same = same &&
               std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) {
        value = line.substr(colon + 1);
        open = true;
      }
    }
  }
  std::size_t first = value.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : value.substr(first);
}

// Typed (or loaded) text reaches the exchanger only as whole lines: in a header a control
// character becomes a blank; in the body a line feed ends the line as a CR does, and a NUL
// (which SMTP does not carry) becomes a blank.
std::string HeaderSafe(std::string value) {
  for (char& c : value) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = ' ';
  }
  return value;
}

std::string BodySafe(std::string line) {
  for (char& c : line) {
    if (c == '\n') c = '\r';
    if (c == '\0') c = ' ';
  }
  return line;
}

// A recipient and the exchanger's reply, with no control character of the peer's.
std::string Shown(const RecipientReply& r) {
  std::string out = r.address + ": " + r.reply;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

}  // namespace

std::string InternetDate(const std::tm& local) { return FormatInternetDate(local); }

ComposedTestMessage ComposeTestMessage(const TestMessageFields& fields, const std::tm& date) {
  ComposedTestMessage m;
  m.sender = fields.from;
  std::vector<EmailAddressItem> to = ParseAddressList(fields.to);
  for (const EmailAddressItem& item : to) m.recipients.push_back(item.address);
  const std::pair<const char*, std::string> headers[] = {
      {"From", fields.from},        {"Subject", HeaderValue(fields.subject)},
      {"To", ToHeader(to)},         {"Sender", fields.from},
      {"Date", InternetDate(date)},
  };
  for (const auto& [name, value] : headers) {
    if (!value.empty()) AppendDataLine(m.text, std::string(name) + ": " + HeaderSafe(value), true);
  }
  m.text += "\r\n";
  for (const std::string& line : fields.body) AppendDataLine(m.text, BodySafe(line), false);
  m.text += "\r\n";
  return m;
}

TestMessageTool::TestMessageTool(const SettingsModel& settings, const NameStamps& stamps, const Clock& clock,
                                 const TimeFormats& formats, ExchangerProtocol& protocol, Model& model,
                                 ExchangerTimeouts timeouts, const CancelSignal& cancel)
    : settings_(settings),
      stamps_(stamps),
      clock_(clock),
      formats_(formats),
      protocol_(protocol),
      model_(model),
      timeouts_(timeouts),
      cancel_(cancel) {}

std::string TestMessageTool::SendTestMessage(const TestMessageFields& fields,
                                             const std::function<void(const std::string&)>& show_date) {
  ExchangerAccount account;
  account.host = settings_.Text(Setting::kExchangerHost);
  account.user = settings_.Text(Setting::kExchangerUser);
  account.password = settings_.Text(Setting::kExchangerPassword);
  account.port = ToWholeNumber(settings_.Text(Setting::kExchangerPort));  // a bad port: nothing is sent
  exchanger_tls_.Apply(account);  // a CA file that cannot be used: told as the tool's error
  std::tm now = clock_.Now().tm;
  if (show_date) show_date(formats_.DateTimeText(now));
  ComposedTestMessage message = ComposeTestMessage(fields, now);
  TextMessageSource source(message.text);
  SendResult sent = ExchangerClient(timeouts_, &cancel_).Send(account, message.sender, message.recipients, source);
  const bool delivered = sent.outcome == SendOutcome::kDelivered;
  std::string line = delivered
                         ? stamps_.Now() + " Email from " + message.sender + " was deliverd !"
                         : stamps_.Now() + " Error: Email from " + message.sender + "Message could not deliverd !";
  protocol_.Write(line);
  if (!delivered) model_.Diagnostic("Test message not delivered: " + sent.Describe());
  // Taken, but not by everyone: say who was left out and why.
  for (const RecipientReply& r : sent.refused) model_.Diagnostic("Test message refused for " + Shown(r));
  for (const RecipientReply& r : sent.deferred) model_.Diagnostic("Test message deferred for " + Shown(r));
  return line;
}

namespace {
// A test message is a short text the operator wrote; anything far larger is no such text.
constexpr std::uint64_t kTestMessageLimit = 64 * 1024 * 1024;
}  // namespace

TestMessageTool::Loaded TestMessageTool::LoadTestMessage(const std::string& path) const {
  std::optional<std::string> text = ReadFileFollowingLinks(path, kTestMessageLimit);
  if (!text) throw std::runtime_error("Cannot open file \"" + path + "\".");
  SpoolMessage message = ParseSpoolText(*text);
  Loaded loaded;
  std::optional<std::time_t> date = ParseInternetDate(HeaderOf(message.header_lines, "Date"));
  std::tm local{};
  if (date) {
    localtime_r(&*date, &local);
  } else {
    local.tm_year = -1;  // the zero date: 30 December 1899, shown without a time
    local.tm_mon = 11;
    local.tm_mday = 30;
    local.tm_wday = 6;
  }
  loaded.date = formats_.DateTimeText(local);
  loaded.to = message.envelope.ToListText();
  loaded.from = message.envelope.sender;
  loaded.subject = DecodeEncodedWords(HeaderOf(message.header_lines, "Subject"));
  loaded.body = std::move(message.body_lines);
  return loaded;
}

}  // namespace corvane
