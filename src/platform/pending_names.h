// Names of files that one part has made visible in a folder but not yet answered for, so
// another part passes them over: the intake names a message before its folder is flushed,
// and takes the name back if the flush fails; the sweep must not send it meanwhile.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace corvane {

class PendingNames {
 public:
  void Add(const std::string& path) {
    std::lock_guard lock(mutex_);
    names_.insert(path);
  }
  void Remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    names_.erase(path);
  }
  bool Contains(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return names_.contains(path);
  }

 private:
  mutable std::mutex mutex_;  // guards names_
  std::set<std::string> names_;
};

}  // namespace corvane
