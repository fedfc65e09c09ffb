#include "platform/atomic_file.h"

#include "platform/file_io.h"
#include "platform/link_free_files.h"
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
  throw FileWriteError("Cannot write file " + path.string() + ": " + FileErrorText(error));
}

}  // namespace

int SyncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

int SyncFolderAt(int folder) {
  // A descriptor opened O_PATH cannot be flushed: the folder itself, opened again through it.
  UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return ::fsync(fd.Get()) == 0 ? 0 : errno;
}

void ReplaceFileAtomically(const std::filesystem::path& path, std::string_view contents, Durability durability) {
  // What is there now, itself: a link or anything but a file is refused, never replaced
  // or written through, and a read-only file stays read-only, as a write would find it.
  struct stat old {};
  const int found = StatEntry(path.string(), old);
  if (found == 0 && S_ISLNK(old.st_mode)) Fail(path, ELOOP);
  if (found == 0 && !S_ISREG(old.st_mode)) Fail(path, kNotRegularFile);
  if (found != 0 && found != ENOENT) Fail(path, found);
  if (found == 0 && ::access(path.c_str(), W_OK) != 0 && errno == EACCES) Fail(path, EACCES);

  std::string temp;
  UniqueFd fd = CreateUniqueFile(path.parent_path().string(), path.filename().string() + ".tmp-", "", temp);
  if (!fd) Fail(path, errno);
  // An existing file keeps its mode; a new one gets what the umask allows, as open would.
  mode_t mode = found == 0 ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
  ::fchmod(fd.Get(), mode);
  int error = WriteAll(fd.Get(), contents);
  if (error == 0 && durability == Durability::kSynced && ::fsync(fd.Get()) != 0) error = errno;
  if (int closed = fd.Close(); error == 0) error = closed;
  if (error == 0) error = RenameFile(temp, path.string(), true);
  if (error != 0) {
    RemoveFile(temp);
    Fail(path, error);
  }
  if (durability == Durability::kSynced) SyncFolder(path.parent_path());
}

}  // namespace corvane
