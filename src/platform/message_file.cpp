#include "platform/message_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/file_io.h"
#include "platform/link_free_files.h"
#include "platform/process_setup.h"

namespace corvane {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;

[[noreturn]] void ThrowErrno(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// The process sets its umask once, before its threads start: it is read once it can be,
// not for every message. While it cannot be read, a kept file stays private.
unsigned KnownUmask() {
  static std::atomic<int> known{-1};
  int mask = known.load(std::memory_order_relaxed);
  if (mask < 0) {
    std::optional<unsigned> read = ReadUmask();
    if (!read) return 077;
    mask = static_cast<int>(*read);
    known.store(mask, std::memory_order_relaxed);
  }
  return static_cast<unsigned>(mask);
}

// 0 when `name` in `folder` is the very file open as `fd`; EXDEV when it is another file or
// none, else the error.
int NamedIn(int fd, int folder, const std::string& name) {
  struct stat own {};
  struct stat there {};
  if (::fstat(fd, &own) != 0) return errno;
  if (int error = StatEntryAt(folder, name, there)) return error == ENOENT ? EXDEV : error;
  return there.st_dev == own.st_dev && there.st_ino == own.st_ino ? 0 : EXDEV;
}

}  // namespace

MessageFile::MessageFile(const std::filesystem::path& folder, bool keepable) {
  // 0600: a message being received is private.
  fd_ = CreateUniqueFile(folder.string(), "corvane-msg-", ".tmp", name_, &folder_);
  if (!fd_) ThrowErrno("Cannot create a message file");  // no path: the text may reach a client
  if (!keepable) {
    RemoveTemporary();  // nothing left behind by a crash in a folder not ours
    name_.clear();
  }
  pending_.reserve(kBufferSize);
}

MessageFile::MessageFile(UniqueFd fd, UniqueFd folder, std::string path)
    : fd_(std::move(fd)), folder_(std::move(folder)), name_(std::move(path)) {
  pending_.reserve(kBufferSize);
}

MessageFile::~MessageFile() {
  if (!name_.empty()) RemoveTemporary();
}

void MessageFile::RemoveTemporary() {
  const std::string temporary = std::filesystem::path(name_).filename().string();
  if (NamedIn(fd_.Get(), folder_.Get(), temporary) == 0) RemoveFileAt(folder_.Get(), temporary);
}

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
    ssize_t n = ::pwrite(fd_.Get(), rest.data(), rest.size(), static_cast<off_t>(written_));
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Cannot write the message file");
    }
    written_ += static_cast<std::uint64_t>(n);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  pending_.clear();
}

int MessageFile::MoveTo(int folder, const std::string& name) {
  if (name_.empty()) return EXDEV;  // only a file made to be kept; anything else is a copy
  // The folder is the file's own when the temporary name in it is this very file.
  const std::string temporary = std::filesystem::path(name_).filename().string();
  if (int error = NamedIn(fd_.Get(), folder, temporary)) return error;
  try {
    Flush();
    // The mode of a new file; a file system without modes keeps its own.
    ::fchmod(fd_.Get(), static_cast<mode_t>(0666 & ~KnownUmask()));
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  if (::fsync(fd_.Get()) != 0) return errno;
  bool temporary_left = false;
  if (int error = RenameFileAt(folder, temporary, name, &temporary_left)) return error;
  if (!temporary_left) name_.clear();  // else the second name goes with the object
  return 0;
}

int MessageFile::SetAttribute(const std::string& name, std::string_view value) {
  return ::fsetxattr(fd_.Get(), name.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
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
