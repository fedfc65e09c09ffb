/*
 * Keeps an INI text as a list of lines without their ends and works on those lines directly, with
 * no separate table of sections or keys. Read() and Write() both find the header with
 * FindSection() and search the range it gives with FindKey(), so they agree on the line when names
 * repeat: the first one counts. Text() joins the lines again for Save().
 */
#include "platform/ini_file.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/atomic_file.h"
#include "platform/text.h"
#include "platform/whole_file.h"

namespace corvane {

namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The section name of a header line "[name]", or nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = TrimBlanks(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Text after the first ']' is ignored: "[ a ] x" gives "a".
  return TrimBlanks(line.substr(1, close - 1));
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    doc.lines_.emplace_back(line);
    // Steps over the LF, so a final LF adds no empty line: "a\nb\n" gives two lines, as pos is
    // then 4, the size of the text.
    pos = end + 1;
  }
  return doc;
}

IniDocument IniDocument::LoadExisting(const std::filesystem::path& path) {
  std::optional<std::string> text = ReadWholeFile(path.string(), kSettingsFileLimit);
  return text ? Parse(*text) : IniDocument{};
}

IniDocument IniDocument::Load(const std::filesystem::path& path) {
  try {
    return LoadExisting(path);
  } catch (const std::system_error&) {
    return {};
  }
}

std::optional<std::pair<std::size_t, std::size_t>> IniDocument::FindSection(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    std::optional<std::string_view> name = SectionName(lines_[i]);
    if (!name || !EqualsNoCase(*name, section)) continue;
    std::size_t end = i + 1;
    while (end < lines_.size() && !SectionName(lines_[end])) ++end;
    return std::make_pair(i, end);
  }
  return std::nullopt;
}

std::optional<std::size_t> IniDocument::FindKey(std::size_t begin, std::size_t end, std::string_view key) const {
  for (std::size_t i = begin; i < end; ++i) {
    std::string_view line = lines_[i];
    std::size_t eq = line.find('=');
    // The first '=' ends the key, so "a=b=c" is key "a" with value "b=c". A line without '=' is
    // passed over.
    if (eq != std::string_view::npos && EqualsNoCase(TrimBlanks(line.substr(0, eq)), key)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> IniDocument::Read(std::string_view section, std::string_view key) const {
  auto found = FindSection(section);
  if (!found) return std::nullopt;
  auto line = FindKey(found->first + 1, found->second, key);
  if (!line) return std::nullopt;
  std::string_view value = lines_[*line];
  value.remove_prefix(value.find('=') + 1);
  value = value.substr(0, value.find('\0'));
  // The cut comes before the trim, so leading blanks and quotes count towards kMaxValue.
  value = TrimBlanks(value.substr(0, kMaxValue));
  // The size check keeps a lone quote from serving as both ends. Blanks inside the quotes stay,
  // since trimming is already done.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

void IniDocument::Write(std::string_view section, std::string_view key, std::string_view value) {
  std::string line = std::string(key) + "=" + std::string(value);
  auto found = FindSection(section);
  if (!found) {
    lines_.push_back("[" + std::string(section) + "]");
    lines_.push_back(line);
    return;
  }
  if (auto at = FindKey(found->first + 1, found->second, key)) {
    // The whole line is replaced, so the key takes the caller's spelling and any blanks around the
    // old '=' go.
    lines_[*at] = line;
    return;
  }
  // After the section's last non-empty line, so blank lines between sections stay.
  std::size_t at = found->second;
  while (at > found->first + 1 && TrimBlanks(lines_[at - 1]).empty()) --at;
  // With the header at 4, keys at 5 and 6, a blank line at 7 and the next header at 8, `at` goes
  // from 8 to 7: the new key takes 7 and the blank line moves to 8.
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), line);
}

std::string IniDocument::Text() const {
  std::string out;
  for (const auto& line : lines_) {
    out += line;
    out += "\r\n";
  }
  return out;
}

void IniDocument::Save(const std::filesystem::path& path) const { ReplaceFileAtomically(path, Text()); }

}  // namespace corvane
