#include "rules/blocked_words.h"

#include <fstream>
#include <stdexcept>

#include "platform/code_page.h"

namespace corvane {

BlockedWords::BlockedWords(std::string file, const SettingsModel& settings, Model& model)
    : settings_(settings),
      list_(model, {ModelItem::ListBox3, ModelItem::LEDDisplay6, ModelItem::StatusBar4}, true, std::move(file)) {}

std::string BlockedWords::ScanText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + path + "\"");
  // Line breaks only grow, so this much input always yields the limit when it is there.
  std::string raw(kScanLimit + 2, '\0');
  in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  if (in.bad()) throw std::runtime_error("Cannot read file \"" + path + "\"");
  raw.resize(static_cast<std::size_t>(in.gcount()));

  std::string text;
  text.reserve(raw.size() + raw.size() / 16);
  for (std::size_t i = 0; i < raw.size() && text.size() < kScanLimit; ++i) {
    char c = raw[i];
    if (c == '\r' || c == '\n') {
      text += "\r\n";
      // CR LF and LF CR are one line break each.
      if (i + 1 < raw.size() && (raw[i + 1] == '\r' || raw[i + 1] == '\n') && raw[i + 1] != c) ++i;
    } else {
      text += c;
    }
  }
  if (text.size() > kScanLimit) text.resize(kScanLimit);
  return Cp1252Upper(text);
}

bool BlockedWords::FileContainsWord(const std::string& path, const std::string& word) {
  std::string upper = Cp1252Upper(word);
  return !upper.empty() && ScanText(path).find(upper) != std::string::npos;
}

BlockedWords::Hit BlockedWords::FindBlockedWord(const std::string& path) const {
  if (!settings_.Bool(Setting::Blockedwords)) return {};
  std::vector<std::string> words = Words();  // one consistent state for the whole walk
  if (words.empty()) return {};
  std::string text = ScanText(path);  // the same text for every word
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string upper = Cp1252Upper(words[i]);
    if (!upper.empty() && text.find(upper) != std::string::npos) return {static_cast<long>(i), words[i]};
  }
  return {};
}

void BlockedWords::BitBtn12Click(const std::string& text) {
  list_.Locked([&](GuardedList::Unit& unit) {
    unit.list.Add(Cp1252Upper(text));
    unit.Changed();
  });
  list_.Save();
}

void BlockedWords::SpeedButton1Click(long selected) {
  list_.Locked([&](GuardedList::Unit& unit) {
    if (selected >= 0) unit.list.Delete(static_cast<std::size_t>(selected));
    unit.Changed();
  });
  list_.Save();
}

void BlockedWords::RecordHit(const std::string& status_line) {
  list_.Locked([&](GuardedList::Unit& unit) {
    unit.Count(unit.Counter() + 1);
    unit.Status(status_line);
  });
}

}  // namespace corvane
