// Reading a file of the working folder (reached through no link) line by line with bounded memory: a line ends at LF, a
// CR just before the LF is not part of it, and a last line without LF counts. Errors carry the system's error number,
// so a caller can tell a passing failure (EIO, ENOMEM) from a lasting one.
#pragma once

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <system_error>

#include "platform/file_io.h"

namespace corvane {

class FileLines {
 public:
  // Opens the file for reading. Throws std::system_error naming it.
  explicit FileLines(const std::string& path);
  ~FileLines();
  FileLines(const FileLines&) = delete;
  FileLines& operator=(const FileLines&) = delete;

  // The next line into `line`; `crlf` tells whether it ended with CR LF (false for a bare
  // LF or no line end at all). False at the end of the file. Throws std::system_error.
  bool Next(std::string& line, bool& crlf);

  const std::string& Path() const { return path_; }

 private:
  bool Fill();

  std::string path_;
  UniqueFd fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

// Whether an error number is a passing, local one (no space, quota, I/O, no memory or
// descriptors, busy): the same step may well succeed later.
bool IsPassingError(int error);

// Whether an error number says the disk (or the user's quota) is full.
inline bool IsStorageFull(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace corvane
