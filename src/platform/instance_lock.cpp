#include "platform/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace corvane {

InstanceLock::InstanceLock(const std::string& folder) {
  std::string path = folder + ".corvane.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return;
  // A record lock belongs to the process, so the lock is released when it ends, even by
  // a crash, and parts of one process never lock each other out.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd_, F_SETLK, &lock) != 0 && (errno == EACCES || errno == EAGAIN)) {
    ::close(fd_);
    fd_ = -1;
    throw FolderInUse("Another Corvane works in " + folder);
  }
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvane
