/*
 * Hands out a file's lines from one buffer of fixed size. Next() takes the bytes between begin_
 * and end_ and calls Fill() once the two are equal, so a refill overwrites no unread bytes. Memory
 * grows with the longest line, not with the file.
 */
#include "platform/file_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/link_free_files.h"

namespace corvane {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}  // namespace

FileLines::FileLines(const std::string& path) : path_(path), buffer_(new char[kBufferSize]) {
  fd_ = OpenFile(path, O_RDONLY);  // no link followed, no FIFO waited on
  if (!fd_) throw FileError(errno, "Cannot open file \"" + path + "\"");
}

FileLines::~FileLines() = default;

bool FileLines::Fill() {
  // The end is remembered, so later calls do not read the descriptor again.
  if (eof_) return false;
  begin_ = 0;
  while (true) {
    ssize_t n = ::read(fd_.Get(), buffer_.get(), kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError(errno, "Cannot read file \"" + path_ + "\"");
    end_ = static_cast<std::size_t>(n);
    eof_ = n == 0;
    return n > 0;
  }
}

bool FileLines::Next(std::string& line, bool& crlf) {
  line.clear();
  bool any = false;
  while (true) {
    if (begin_ == end_ && !Fill()) {
      crlf = false;
      return any;  // a last line without LF, or nothing at all
    }
    any = true;
    const char* start = buffer_.get() + begin_;
    const void* lf = std::memchr(start, '\n', end_ - begin_);
    if (lf == nullptr) {
      // The line goes on past the buffer: its start is kept in `line` and the search resumes after
      // a refill.
      line.append(start, end_ - begin_);
      begin_ = end_;
      continue;
    }
    std::size_t length = static_cast<const char*>(lf) - start;
    line.append(start, length);
    begin_ += length + 1;
    // Tested on the joined line, not the buffer, so a CR that ended one read still pairs with an
    // LF that begins the next.
    crlf = !line.empty() && line.back() == '\r';
    if (crlf) line.pop_back();
    return true;
  }
}

bool IsPassingError(int error) {
  switch (error) {
    case EIO:
    case ENOSPC:
    case EDQUOT:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EAGAIN:
    case EINTR:
    case EBUSY:
    case ETXTBSY:
    case ENOBUFS:
    case ESTALE: return true;
    default: return false;
  }
}

}  // namespace corvane
