// The two small things every file-writing part needs: a descriptor that closes itself, and
// a write of all bytes that goes on after a short write or a signal.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// Owns one file descriptor (-1 for none) and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the old descriptor and keeps `fd`.
  void Reset(int fd = -1);
  // Closes now; the error number of a failed close (which may report a lost write), or 0.
  int Close();
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Writes every byte, going on after short writes and EINTR. Returns 0, or the error number
// (ENOSPC when the system takes no more bytes without saying why).
int WriteAll(int fd, std::string_view bytes);

}  // namespace corvane
