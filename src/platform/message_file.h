// An unnamed file that holds one message while it is read from the client, so a message of
// any size costs bounded memory. It vanishes when the object dies, unless LinkAs gave it a
// name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace corvane {

class MessageFile {
 public:
  // Creates the file in `folder`. Throws std::system_error when it cannot.
  explicit MessageFile(const std::filesystem::path& folder);
  ~MessageFile();
  MessageFile(const MessageFile&) = delete;
  MessageFile& operator=(const MessageFile&) = delete;

  // Buffered append; throws std::system_error on a write failure.
  void Append(std::string_view bytes);
  void Flush();
  std::uint64_t Size() const { return written_ + pending_.size(); }
  int Descriptor() const { return fd_; }

  // Makes the bytes durable and gives the file the name `path` in the folder it was made
  // in, so a message is written once where it is kept; the name is visible only once the
  // bytes are on the disk. The name must not exist. Returns 0, or the error: EEXIST when the
  // name is taken; EOPNOTSUPP or EXDEV when this file cannot be named there (a file system
  // without unnamed files, no /proc, a link refused, another file system); other errors
  // come from the disk. The folder's own flush is the caller's.
  int LinkAs(const std::string& path);

 private:
  int fd_ = -1;
  bool linkable_ = false;  // an unnamed file that the kernel lets us name later
  std::uint64_t written_ = 0;
  std::string pending_;
};

// Reads `prefix`, then the whole file from its first byte. The file must outlive it.
class MessageStreamBuf : public std::streambuf {
 public:
  MessageStreamBuf(std::string prefix, const MessageFile& file);

  // Back to the first byte of `prefix`.
  void Rewind();

 protected:
  int_type underflow() override;

 private:
  std::string prefix_;
  int fd_;
  std::uint64_t size_;
  std::uint64_t offset_ = 0;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace corvane
