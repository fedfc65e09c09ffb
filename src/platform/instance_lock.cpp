#include "platform/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/link_free_files.h"

namespace corvane {

InstanceLock::InstanceLock(const std::string& folder) {
  std::string path = folder + ".corvane.lock";
  fd_ = OpenFile(path, O_RDWR | O_CREAT);
  if (!fd_) {
    // A link or a FIFO in its place would let a second program in, or lock another file.
    if (errno == ELOOP || errno == kNotRegularFile) {
      throw FolderInUse("Cannot lock the working folder with " + path + ": " + FileErrorText(errno));
    }
    return;
  }
  // A record lock belongs to the process, so the lock is released when it ends, even by
  // a crash, and parts of one process never lock each other out.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (::fcntl(fd_.Get(), F_SETLK, &lock) != 0 && (errno == EACCES || errno == EAGAIN)) {
    fd_.Reset();
    throw FolderInUse("Another Corvane works in " + folder);
  }
}

InstanceLock::~InstanceLock() = default;

}  // namespace corvane
