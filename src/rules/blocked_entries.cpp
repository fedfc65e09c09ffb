#include "rules/blocked_entries.h"

#include "platform/code_page.h"
#include "rules/list_file.h"

namespace corvane {

BlockedEntries::BlockedEntries(ModelItem list, ModelItem counter, ModelItem status, std::string file,
                               ModelObserver* observer)
    : counter_item_(counter), status_item_(status), file_(std::move(file)), observer_(observer),
      list_(list, true, observer) {}

bool BlockedEntries::FindAndCount(const std::string& text, const std::string& status_line) {
  std::lock_guard lock(mutex_);
  if (list_.Find(text) < 0) return false;
  ++counter_;
  status_ = status_line;
  if (observer_) {
    observer_->CounterChanged(counter_item_, counter_);
    observer_->TextChanged(status_item_, status_);
  }
  return true;
}

long BlockedEntries::Find(const std::string& text) const {
  std::lock_guard lock(mutex_);
  return list_.Find(text);
}

void BlockedEntries::Add(const std::string& text) {
  std::lock_guard lock(mutex_);
  list_.Add(Cp1252Lower(text));
  SaveListFile(file_, list_.Lines());
}

void BlockedEntries::DeleteSelected(long selected) {
  std::lock_guard lock(mutex_);
  if (selected >= 0) list_.Delete(static_cast<std::size_t>(selected));
  SaveListFile(file_, list_.Lines());
}

void BlockedEntries::Load() {
  std::lock_guard lock(mutex_);
  list_.Clear();
  if (auto lines = LoadListFile(file_)) {
    for (const auto& line : *lines) list_.Add(line);
  }
}

std::vector<std::string> BlockedEntries::Entries() const {
  std::lock_guard lock(mutex_);
  return list_.Lines();
}
long BlockedEntries::Counter() const {
  std::lock_guard lock(mutex_);
  return counter_;
}
std::string BlockedEntries::StatusLine() const {
  std::lock_guard lock(mutex_);
  return status_;
}

}  // namespace corvane
