#include "platform/atomic_file.h"

#include "platform/file_io.h"
#include "platform/process_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace corvane {

namespace {

[[noreturn]] void Fail(const std::filesystem::path& path, int error) {
  throw FileWriteError("Cannot write file " + path.string() + ": " + std::strerror(error));
}

}  // namespace

int SyncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents,
                           Durability durability) {
  // A read-only file stays read-only: the replacement is refused as a write would be.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) Fail(path, EACCES);

  std::string temp = path.string() + ".tmp-XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) Fail(path, errno);
  struct stat old {};
  // An existing file keeps its mode; a new one gets what the umask allows, as open would.
  mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
  ::fchmod(fd.Get(), mode);
  int error = WriteAll(fd.Get(), contents);
  if (error == 0 && durability == Durability::kSynced && ::fsync(fd.Get()) != 0) error = errno;
  if (int closed = fd.Close(); error == 0) error = closed;
  if (error != 0) {
    ::unlink(temp.c_str());
    Fail(path, error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    Fail(path, error);
  }
  if (durability == Durability::kSynced) SyncFolder(path.parent_path());
}

}  // namespace corvane
