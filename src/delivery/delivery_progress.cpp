#include "delivery/delivery_progress.h"

#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/link_free_files.h"
#include "platform/text.h"
#include "platform/whole_file.h"

namespace corvane {

std::string RecipientKey(const std::string& address) {
  std::string key = address;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

DeliveryProgress::State DeliveryProgress::Load(const std::string& spool_file) {
  State state;
  {
    std::lock_guard lock(mutex_);
    if (auto known = memory_.find(spool_file); known != memory_.end()) state = known->second;
  }
  std::optional<std::string> text = ReadWholeFile(FileOf(spool_file), kListFileLimit);
  if (!text) return state;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t lf = text->find('\n', start);
    std::size_t end = lf == std::string::npos ? text->size() : lf;
    std::string_view line = std::string_view(*text).substr(start, end - start);
    if (line.size() > 1 && line.front() == '+') state.delivered.insert(RecipientKey(std::string(line.substr(1))));
    if (line.size() > 1 && line.front() == '-') state.refused.insert(RecipientKey(std::string(line.substr(1))));
    start = end + 1;
  }
  std::lock_guard lock(mutex_);
  memory_[spool_file] = state;
  return state;
}

bool DeliveryProgress::Record(const std::string& spool_file, const std::vector<std::string>& delivered,
                              const std::vector<std::string>& refused) {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    State& state = memory_[spool_file];
    for (const auto& address : delivered) state.delivered.insert(RecipientKey(address));
    for (const auto& address : refused) state.refused.insert(RecipientKey(address));
    for (const auto& key : state.delivered) text += "+" + key + "\n";
    for (const auto& key : state.refused) text += "-" + key + "\n";
  }
  try {
    ReplaceFileAtomically(FileOf(spool_file), text, Durability::kSynced);
    return true;
  } catch (const FileWriteError&) {
    return false;
  }
}

void DeliveryProgress::Forget(const std::string& spool_file) {
  {
    std::lock_guard lock(mutex_);
    memory_.erase(spool_file);
  }
  RemoveFile(FileOf(spool_file));
}

}  // namespace corvane
