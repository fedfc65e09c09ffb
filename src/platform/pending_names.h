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
  // Holds at most one name while it lives; only its holder takes a name out again, so two
  // sessions that draw the same name never release each other's.
  class Hold {
   public:
    explicit Hold(PendingNames& names) : names_(names) {}
    ~Hold() { Release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Holds `path` in place of the name held so far; false when another hold has it.
    bool Take(const std::string& path) {
      if (!names_.TryAdd(path)) return false;
      Release();
      path_ = path;
      return true;
    }
    void Release() {
      if (!path_.empty()) names_.Remove(path_);
      path_.clear();
    }
    // The name stays pending for the rest of the run: a file that must not be sent.
    void KeepForever() { path_.clear(); }

   private:
    PendingNames& names_;
    std::string path_;
  };

  bool Contains(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return names_.contains(path);
  }

 private:
  bool TryAdd(const std::string& path) {
    std::lock_guard lock(mutex_);
    return names_.insert(path).second;
  }
  void Remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    names_.erase(path);
  }

  mutable std::mutex mutex_;  // guards names_
  std::set<std::string> names_;
};

}  // namespace corvane
