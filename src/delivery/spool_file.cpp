/*
 * Reads a spool file in two independent ways: line by line for the header envelope, and in pieces
 * run through the dot stuffer into the caller's string.
 */
#include "delivery/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lines.h"
#include "platform/link_free_files.h"

namespace corvane {

namespace {
constexpr std::size_t kPiece = 64 * 1024;
}  // namespace

Envelope ReadHeaderEnvelope(const std::string& path) {
  FileLines lines(path);
  EnvelopeReader envelope;
  std::string line;
  bool crlf = false;
  while (lines.Next(line, crlf) && !line.empty()) envelope.AddHeaderLine(line);
  return envelope.Finish();
}

SpoolMessageSource::SpoolMessageSource(const std::string& path)
    : path_(path), fd_(OpenFile(path, O_RDONLY)) {  // no link followed, no FIFO waited on
  if (!fd_) throw FileError(errno, "Cannot open file \"" + path + "\"");
}

bool SpoolMessageSource::Next(std::string& out) {
  if (done_) return false;
  if (!buffer_) buffer_ = std::make_unique<char[]>(kPiece);
  ssize_t n;
  do {
    n = ::read(fd_.Get(), buffer_.get(), kPiece);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw FileError(errno, "Cannot read file \"" + path_ + "\"");
  if (n == 0) {
    // Held-back bytes and a missing final CR LF are appended here, so `out` can hold text even
    // though the result is false.
    stuffer_.Finish(out);
    done_ = true;
    return false;
  }
  stuffer_.Feed(std::string_view(buffer_.get(), static_cast<std::size_t>(n)), out);
  // True may come with nothing appended: a piece of one CR is held until the next byte.
  return true;
}

}  // namespace corvane
