// An anonymous temporary file that holds one message while it is read from the client, so
// a message of any size costs bounded memory. The file vanishes when the object dies.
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

 private:
  int fd_ = -1;
  std::uint64_t written_ = 0;
  std::string pending_;
};

// Reads `prefix`, then the whole file from its first byte. The file must outlive it.
class MessageStreamBuf : public std::streambuf {
 public:
  MessageStreamBuf(std::string prefix, const MessageFile& file);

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
