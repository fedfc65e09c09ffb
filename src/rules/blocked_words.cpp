#include "rules/blocked_words.h"

#include <fstream>
#include <stdexcept>

#include "platform/code_page.h"
#include "rules/list_file.h"

namespace corvane {

BlockedWords::BlockedWords(std::string file, const SettingsModel& settings, ModelObserver* observer)
    : file_(std::move(file)), settings_(settings), observer_(observer), writer_(file_),
      list_(ModelItem::ListBox3, true, observer) {}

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
  ListSnapshot snapshot;
  {
    std::lock_guard lock(mutex_);
    list_.Add(Cp1252Upper(text));
    snapshot = TakeSnapshot(++version_, list_.Lines());
  }
  writer_.Write(snapshot);
}

void BlockedWords::SpeedButton1Click(long selected) {
  ListSnapshot snapshot;
  {
    std::lock_guard lock(mutex_);
    if (selected >= 0) list_.Delete(static_cast<std::size_t>(selected));
    snapshot = TakeSnapshot(++version_, list_.Lines());
  }
  writer_.Write(snapshot);
}

void BlockedWords::Load() {
  std::optional<std::vector<std::string>> lines = LoadListFile(file_);
  std::lock_guard lock(mutex_);
  list_.Assign(lines ? std::move(*lines) : std::vector<std::string>{});
  ++version_;
}

void BlockedWords::RecordHit(const std::string& status_line) {
  std::lock_guard lock(mutex_);
  ++counter_;
  status_ = status_line;
  if (observer_) {
    observer_->CounterChanged(ModelItem::LEDDisplay6, counter_);
    observer_->TextChanged(ModelItem::StatusBar4, status_);
  }
}

std::vector<std::string> BlockedWords::Words() const {
  std::lock_guard lock(mutex_);
  return list_.Lines();
}
long BlockedWords::Counter() const {
  std::lock_guard lock(mutex_);
  return counter_;
}
std::string BlockedWords::StatusLine() const {
  std::lock_guard lock(mutex_);
  return status_;
}

}  // namespace corvane
