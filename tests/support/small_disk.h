// A small private file system for a test that needs a full disk: a tmpfs mounted in a mount
// namespace of this test process alone (each test runs in a process of its own), gone when
// the process ends. It must be made before the test starts any thread, since a namespace
// belongs to the thread that made it and the threads it starts; without root, or once
// threads run, Mounted() is false and the test should skip.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace corvane::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes) {
    if (!SingleThreaded() || ::unshare(CLONE_NEWNS) != 0) return;
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("corvane-test", folder_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  bool Mounted() const { return mounted_; }
  std::string Folder() const { return folder_.Folder(); }

 private:
  static bool SingleThreaded() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8)) == 1;
    }
    return false;
  }

  TempFolder folder_;
  bool mounted_ = false;
};

}  // namespace corvane::testing
