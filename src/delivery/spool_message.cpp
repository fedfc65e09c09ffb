#include "delivery/spool_message.h"

#include "delivery/delivery_progress.h"
#include "delivery/header_addresses.h"
#include "platform/text.h"

namespace corvane {

MessageLoader::Part MessageLoader::Take(std::string& line) {
  switch (state_) {
    case State::kHeaders:
      if (line.empty()) {
        state_ = State::kBody;
        return Part::kSeparator;
      }
      if (line == ".") {
        state_ = State::kEnd;  // no body
        return Part::kDropped;
      }
      return Part::kHeader;
    case State::kBody:
      if (line == ".") {
        state_ = State::kEnd;
        return Part::kDropped;
      }
      if (line.starts_with("..")) line.erase(0, 1);
      return Part::kBody;
    case State::kEnd: break;
  }
  return Part::kDropped;
}

void AppendDataLine(std::string& out, std::string_view line, bool header) {
  if (header) {
    std::string blanked(line);
    for (char& c : blanked) {
      if (c == '\r') c = ' ';
    }
    if (!blanked.empty() && blanked.front() == '.') out += '.';
    out += blanked;
    out += "\r\n";
    return;
  }
  while (true) {
    std::size_t cr = line.find('\r');
    std::string_view part = line.substr(0, cr);
    if (!part.empty() && part.front() == '.') out += '.';
    out += part;
    out += "\r\n";
    if (cr == std::string_view::npos) return;
    line.remove_prefix(cr + 1);
  }
}

void DotStuffer::Emit(std::string_view bytes, std::string& out) {
  if (bytes.empty()) return;
  out.append(bytes);
  ends_crlf_ = bytes.size() >= 2 ? bytes.ends_with("\r\n") : (last_ == '\r' && bytes[0] == '\n');
  last_ = bytes.back();
  empty_ = false;
}

void DotStuffer::Take(char c, std::string& out) {
  if (held_ == Held::kLf) {
    held_ = Held::kNothing;
    // Servers differ on whether a bare LF ends a line: before a "." it becomes CR LF, so
    // that every server reads the same line there and none can see the end of the data.
    Emit(c == '.' ? std::string_view("\r\n") : std::string_view("\n"), out);
    line_start_ = true;
  } else if (held_ == Held::kCr) {
    if (c == '\n') {
      held_ = Held::kNothing;
      Emit("\r\n", out);
      line_start_ = true;
      return;
    }
    if (c == '.') {
      held_ = Held::kCrDot;
      return;
    }
    Emit("\r", out);
    held_ = Held::kNothing;
  } else if (held_ == Held::kCrDot) {
    held_ = Held::kNothing;
    // A lone "." after a bare CR: the one place a line end is added.
    Emit(c == '\r' || c == '\n' ? std::string_view("\r\n..") : std::string_view("\r."), out);
    line_start_ = false;
  }
  if (c == '\r') {
    held_ = Held::kCr;
    line_start_ = false;
  } else if (c == '\n') {
    held_ = Held::kLf;  // a CR before it would have been held
    line_start_ = false;
  } else if (c == '.' && line_start_) {
    Emit("..", out);
    line_start_ = false;
  } else {
    Emit(std::string_view(&c, 1), out);
    line_start_ = false;
  }
}

void DotStuffer::Feed(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (held_ == Held::kNothing && !line_start_) {
      // The common case: a run of ordinary bytes up to the next line end or CR.
      std::size_t stop = bytes.find_first_of("\r\n", i);
      if (stop == std::string_view::npos) stop = bytes.size();
      Emit(bytes.substr(i, stop - i), out);
      i = stop;
      if (i == bytes.size()) break;
    }
    Take(bytes[i], out);
    ++i;
  }
}

void DotStuffer::Finish(std::string& out) {
  if (held_ == Held::kCrDot) Emit("\r\n..", out);
  if (held_ == Held::kCr) Emit("\r", out);
  if (held_ == Held::kLf) Emit("\n", out);
  held_ = Held::kNothing;
  if (!empty_ && !ends_crlf_) Emit("\r\n", out);
}

std::string Envelope::ToListText() const { return AddressListText(to_list); }

std::string Envelope::DeliveredText(const std::set<std::string>& has) const {
  if (!from_smtp) return ToListText();
  std::string out;
  for (const auto& r : recipients) {
    if (has.contains(RecipientKey(r))) out += (out.empty() ? "" : ", ") + r;
  }
  return out;
}

void EnvelopeReader::AddHeaderLine(const std::string& line) {
  bool continuation = !line.empty() && (line[0] == ' ' || line[0] == '\t');
  for (Header& header : headers_) {
    if (continuation) {
      if (header.open && header.value.size() < kMaxHeaderValue) {
        header.value += " " + std::string(TrimControl(line));
      }
      continue;
    }
    header.open = false;
    if (header.seen || line.size() <= header.name.size() || line[header.name.size()] != ':' ||
        !StartsWithNoCase(line, header.name)) {
      continue;
    }
    header.seen = true;
    header.open = true;
    header.value = line.substr(header.name.size() + 1, kMaxHeaderValue);
  }
}

Envelope EnvelopeReader::Finish() const {
  Envelope e;
  // The list is split as it stands in the header, and only then are the display names
  // decoded: an encoded word never makes a separator. A control character in a name is
  // blanked; one in an address keeps the message from being sent.
  auto list = [&](const Header& header) { return ParseAddressList(TrimControl(header.value), &e.unsafe_entries); };
  std::vector<EmailAddressItem> from = list(headers_[0]);
  if (!from.empty()) e.sender = from.front().address;
  e.to_list = list(headers_[1]);
  for (const auto& item : e.to_list) e.recipients.push_back(item.address);
  for (int i : {2, 3}) {
    for (const auto& item : list(headers_[i])) e.recipients.push_back(item.address);
  }
  return e;
}

SpoolMessage ParseSpoolText(const std::string& text) {
  SpoolMessage m;
  MessageLoader loader;
  EnvelopeReader envelope;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string::npos ? text.size() : lf;
    std::size_t cut = (lf != std::string::npos && end > start && text[end - 1] == '\r') ? end - 1 : end;
    std::string line = text.substr(start, cut - start);
    switch (loader.Take(line)) {
      case MessageLoader::Part::kHeader:
        envelope.AddHeaderLine(line);
        m.header_lines.push_back(std::move(line));
        break;
      case MessageLoader::Part::kBody: m.body_lines.push_back(std::move(line)); break;
      case MessageLoader::Part::kSeparator:
      case MessageLoader::Part::kDropped: break;
    }
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  m.envelope = envelope.Finish();
  return m;
}

std::string SpoolMessage::MessageText() const {
  std::string out;
  for (const auto& line : header_lines) AppendDataLine(out, line, true);
  out += "\r\n";
  for (const auto& line : body_lines) AppendDataLine(out, line, false);
  return out;
}

}  // namespace corvane
