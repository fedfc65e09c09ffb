#include "delivery/spool_message.h"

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
    case State::kEnd:
      break;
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

std::string Envelope::ToListText() const { return AddressListText(to_list); }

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
  auto list = [&](const Header& header) {
    std::string value = DecodeEncodedWords(TrimControl(header.value));
    // A line break or other control character (a tab is folding white space) has no place
    // in an address header: whatever an address list parser would make of it, the message
    // is not sent.
    for (char c : value) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) {
        e.unsafe_entries.push_back(std::string(header.name) + ": " + value);
        break;
      }
    }
    return ParseAddressList(value, &e.unsafe_entries);
  };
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
      case MessageLoader::Part::kBody:
        m.body_lines.push_back(std::move(line));
        break;
      case MessageLoader::Part::kSeparator:
      case MessageLoader::Part::kDropped:
        break;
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
