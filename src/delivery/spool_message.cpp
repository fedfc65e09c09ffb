#include "delivery/spool_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "delivery/header_addresses.h"
#include "platform/atomic_file.h"
#include "platform/text.h"

namespace corvane {

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(errno));
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw std::runtime_error("Cannot read file \"" + path + "\"");
  return text;
}

// Lines ending at LF (a CR before it dropped); a last line without LF counts.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string::npos ? text.size() : lf;
    std::size_t cut = (lf != std::string::npos && end > start && text[end - 1] == '\r') ? end - 1 : end;
    lines.push_back(text.substr(start, cut - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return lines;
}

// The value of the first header of that name, folded lines joined by a blank, trimmed.
std::string HeaderValue(const std::vector<std::string>& headers, std::string_view name) {
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::string& line = headers[i];
    if (line.size() <= name.size() || line[name.size()] != ':' || !StartsWithNoCase(line, name)) continue;
    std::string value = line.substr(name.size() + 1);
    for (std::size_t j = i + 1; j < headers.size() && !headers[j].empty() &&
                                (headers[j][0] == ' ' || headers[j][0] == '\t');
         ++j) {
      value += " " + std::string(TrimControl(headers[j]));
    }
    return std::string(TrimControl(value));
  }
  return {};
}

std::vector<EmailAddressItem> AddressHeader(const std::vector<std::string>& headers, std::string_view name) {
  return ParseAddressList(DecodeEncodedWords(HeaderValue(headers, name)));
}

}  // namespace

SpoolMessage ParseSpoolText(const std::string& text) {
  SpoolMessage m;
  std::vector<std::string> lines = SplitLines(text);
  std::size_t i = 0;
  bool has_body = false;
  for (; i < lines.size(); ++i) {
    if (lines[i].empty()) {
      has_body = true;
      ++i;
      break;
    }
    if (lines[i] == ".") break;
    m.header_lines.push_back(lines[i]);
  }
  for (; has_body && i < lines.size() && lines[i] != "."; ++i) {
    m.body_lines.push_back(lines[i].starts_with("..") ? lines[i].substr(1) : lines[i]);
  }
  std::vector<EmailAddressItem> from = AddressHeader(m.header_lines, "From");
  if (!from.empty()) m.sender = from.front().address;
  m.to_list = AddressHeader(m.header_lines, "To");
  for (const auto& item : m.to_list) m.recipients.push_back(item.address);
  for (std::string_view name : {"Cc", "Bcc"}) {
    for (const auto& item : AddressHeader(m.header_lines, name)) m.recipients.push_back(item.address);
  }
  return m;
}

SpoolMessage LoadSpoolFile(const std::string& path) { return ParseSpoolText(ReadWhole(path)); }

std::string SpoolMessage::MessageText() const {
  std::string out;
  auto put = [&out](const std::string& line) {
    if (!line.empty() && line[0] == '.') out += '.';
    out += line;
    out += "\r\n";
  };
  for (const auto& line : header_lines) put(line);
  out += "\r\n";
  for (const auto& line : body_lines) put(line);
  return out;
}

std::string SpoolMessage::ToListText() const { return AddressListText(to_list); }

std::string RewriteLoneDots(const std::string& path) {
  std::string text = ReadWhole(path);
  std::vector<std::string> lines = SplitLines(text);
  std::string rewritten;
  rewritten.reserve(text.size() + 16);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    rewritten += (k + 1 < lines.size() && lines[k] == ".") ? ",." : lines[k];
    rewritten += "\r\n";
  }
  if (rewritten == text) return text;  // the copy would equal the file
  std::filesystem::path scratch = std::filesystem::path(path).parent_path() / "test.txt";
  ReplaceFileAtomically(scratch, rewritten);
  if (::rename(scratch.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("Cannot replace file \"" + path + "\". " + std::strerror(errno));
  }
  return rewritten;
}

}  // namespace corvane
