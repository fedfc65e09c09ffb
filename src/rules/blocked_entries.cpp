#include "rules/blocked_entries.h"

#include "platform/code_page.h"
#include "rules/list_file.h"

namespace corvane {

BlockedEntries::BlockedEntries(ModelItem list, ModelItem counter, ModelItem status, std::string file,
                               ModelObserver* observer)
    : counter_item_(counter), status_item_(status), file_(std::move(file)), observer_(observer),
      writer_(file_), list_(list, true, observer) {}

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
  ListSnapshot snapshot;
  {
    std::lock_guard lock(mutex_);
    list_.Add(Cp1252Lower(text));
    snapshot = TakeSnapshot(++version_, list_.Lines());
  }
  writer_.Write(snapshot);
}

void BlockedEntries::DeleteSelected(long selected) {
  ListSnapshot snapshot;
  {
    std::lock_guard lock(mutex_);
    if (selected >= 0) list_.Delete(static_cast<std::size_t>(selected));
    snapshot = TakeSnapshot(++version_, list_.Lines());
  }
  writer_.Write(snapshot);
}

void BlockedEntries::Load() {
  std::optional<std::vector<std::string>> lines = LoadListFile(file_);
  std::lock_guard lock(mutex_);
  list_.Assign(lines ? std::move(*lines) : std::vector<std::string>{});
  ++version_;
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
