#include "platform/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/file_io.h"
#include "platform/link_free_files.h"

namespace corvane {

namespace {

// Reads to the end, refusing a file that grows past `max_bytes` while it is read.
std::string ReadAll(int fd, const std::string& path, std::uint64_t max_bytes) {
  std::string text;
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(errno, "Cannot read file \"" + path + "\"");
    if (n == 0) return text;
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) {
      throw FileError(EFBIG, "Cannot read file \"" + path + "\": it holds more than the " + std::to_string(max_bytes) +
                                 " bytes such a file may hold");
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, std::uint64_t max_bytes) {
  std::optional<UniqueFd> fd = OpenFileForReading(path, max_bytes);
  if (!fd) return std::nullopt;
  return ReadAll(fd->Get(), path, max_bytes);
}

std::optional<std::string> ReadFileFollowingLinks(const std::string& path, std::uint64_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    throw FileError(errno, "Cannot open file \"" + path + "\"");
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) throw FileError(errno, "Cannot read file \"" + path + "\"");
  if (!S_ISREG(info.st_mode)) throw FileError(kNotRegularFile, "Cannot read file \"" + path + "\"");
  return ReadAll(fd.Get(), path, max_bytes);
}

}  // namespace corvane
