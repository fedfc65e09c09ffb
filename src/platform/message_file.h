// A file that holds one message while it is read from the client, so a message of any size
// costs bounded memory: "corvane-msg-XXXXXX.tmp" in the given folder, readable by this user
// only. It is removed when the object dies, unless MoveTo kept it under another name: in the
// folder it was made in, even if that folder was moved meanwhile, and only while the name
// is still this file's. A crash leaves it to the start-up's clean-up of the spool's "*.tmp"
// files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/file_io.h"

namespace corvane {

class MessageFile {
 public:
  // Creates the file in `folder`; one that is not `keepable` has no name at all (MoveTo
  // then says EXDEV). Throws std::system_error when it cannot.
  explicit MessageFile(const std::filesystem::path& folder, bool keepable = true);
  // Takes on a file made ahead the same way (ReadyMessageFiles): `fd` open for reading and
  // writing, empty, named `path` in the folder `folder` (CreateUniqueFile's base).
  MessageFile(UniqueFd fd, UniqueFd folder, std::string path);
  ~MessageFile();
  MessageFile(const MessageFile&) = delete;
  MessageFile& operator=(const MessageFile&) = delete;

  // Buffered append; throws std::system_error on a write failure.
  void Append(std::string_view bytes);
  void Flush();
  std::uint64_t Size() const { return written_ + pending_.size(); }
  int Descriptor() const { return fd_.Get(); }

  // Keeps the message under `name`, which must not exist, in `folder` (a descriptor from
  // OpenFolderBase, so one open of it serves every step around the keeping), the folder the
  // file was made in: the bytes flushed to disk, the mode of a new file given (0666 less the
  // umask), then renamed, so a message is written once where it is kept and its name appears
  // only once its bytes are on the disk. Returns 0, or the error: EEXIST when the name is
  // taken, EXDEV when `folder` is not the file's own or the file cannot be kept, others from
  // the disk. The folder's own flush is the caller's.
  int MoveTo(int folder, const std::string& name);

  // Gives the file an extended attribute, which the flush of MoveTo makes durable with its
  // bytes. Returns 0 or the error (ENOTSUP where the file system has none, E2BIG or ENOSPC
  // when the value does not fit).
  int SetAttribute(const std::string& name, std::string_view value);

 private:
  void RemoveTemporary();

  UniqueFd fd_;
  UniqueFd folder_;   // the folder the file was made in (O_PATH)
  std::string name_;  // the temporary name, removed with the object; empty once kept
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
