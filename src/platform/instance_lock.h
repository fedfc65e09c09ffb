// One program at a time in a working folder: a second one would take the first one's
// unfinished files for leftovers of a crash. A lock on a file in the folder, held for the
// program's life and gone with it, however it ends.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/file_io.h"

namespace corvane {

struct FolderInUse : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class InstanceLock {
 public:
  // Locks `folder` + ".corvane.lock". Throws FolderInUse when another process holds it, or
  // when a link or anything but a file stands in its place. A
  // lock file that cannot be made (a read-only folder) is passed over: nothing could be
  // written there anyway.
  explicit InstanceLock(const std::string& folder);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  UniqueFd fd_;
};

}  // namespace corvane
