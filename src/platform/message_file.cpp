#include "platform/message_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace corvane {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

MessageFile::MessageFile(const std::filesystem::path& folder) {
  // The mode (less the umask) is the one the file keeps if it is given a name; until then
  // it has no name anyone could open.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  linkable_ = fd_ >= 0;
  if (fd_ < 0) {
    // File systems without O_TMPFILE: a named file, unlinked at once (".tmp", so a crash
    // in between leaves nothing the start-up does not clear away).
    std::string name = (folder / "corvane-msg-XXXXXX.tmp").string();
    fd_ = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd_ < 0) ThrowErrno("Cannot create a message file");  // no path: the text may reach a client
    ::unlink(name.c_str());
  }
  pending_.reserve(kBufferSize);
}

MessageFile::~MessageFile() { ::close(fd_); }

void MessageFile::Append(std::string_view bytes) {
  if (pending_.size() + bytes.size() > kBufferSize) Flush();
  if (bytes.size() >= kBufferSize) {
    pending_.assign(bytes);
    Flush();
    return;
  }
  pending_.append(bytes);
}

void MessageFile::Flush() {
  std::string_view rest = pending_;
  while (!rest.empty()) {
    ssize_t n = ::pwrite(fd_, rest.data(), rest.size(), static_cast<off_t>(written_));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Cannot write the message file");
    }
    written_ += static_cast<std::uint64_t>(n);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  pending_.clear();
}

int MessageFile::LinkAs(const std::string& path) {
  if (!linkable_) return EOPNOTSUPP;
  try {
    Flush();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  if (::fsync(fd_) != 0) return errno;
  // Naming an unnamed file by its descriptor needs a privilege; its /proc link does not.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    const int error = errno;
    switch (error) {
      case EPERM:
      case EACCES:
      case ENOSYS:
      case EOPNOTSUPP:
        return EOPNOTSUPP;  // linking refused here; a copy can still be made
      case ENOENT:
        return ::access("/proc/self/fd", F_OK) != 0 ? EOPNOTSUPP : ENOENT;  // no /proc, or no folder
      default:
        return error;
    }
  }
  // The new link count is the file's own: a file system without a journal writes it only
  // with the file, not with the folder.
  if (::fsync(fd_) != 0) {
    const int error = errno;
    ::unlink(path.c_str());  // a name that may not survive is taken back
    return error;
  }
  return 0;
}

MessageStreamBuf::MessageStreamBuf(std::string prefix, const MessageFile& file)
    : prefix_(std::move(prefix)), fd_(file.Descriptor()), size_(file.Size()) {
  if (!prefix_.empty()) {
    setg(prefix_.data(), prefix_.data(), prefix_.data() + prefix_.size());
  }
}

void MessageStreamBuf::Rewind() {
  offset_ = 0;
  if (prefix_.empty()) {
    setg(nullptr, nullptr, nullptr);
  } else {
    setg(prefix_.data(), prefix_.data(), prefix_.data() + prefix_.size());
  }
}

MessageStreamBuf::int_type MessageStreamBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (offset_ >= size_) return traits_type::eof();
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferSize);
  std::uint64_t want = std::min<std::uint64_t>(kBufferSize, size_ - offset_);
  ssize_t n;
  do {
    n = ::pread(fd_, buffer_.get(), static_cast<std::size_t>(want), static_cast<off_t>(offset_));
  } while (n < 0 && errno == EINTR);
  // The file holds `size_` bytes: anything less is an error, never a shorter message. The
  // stream that reads this buffer turns the exception into its bad state.
  if (n < 0) ThrowErrno("Cannot read the message file");
  if (n == 0) throw std::system_error(EIO, std::generic_category(), "The message file ended early");
  offset_ += static_cast<std::uint64_t>(n);
  setg(buffer_.get(), buffer_.get(), buffer_.get() + n);
  return traits_type::to_int_type(*gptr());
}

}  // namespace corvane
