// The message of one DATA command as the application gets it: a stream of its bytes (the
// Received line first, when the application asked for one), held in a temporary file of the
// server's message folder, so a message of any size costs bounded memory.
#pragma once

#include <istream>
#include <string>

#include "platform/message_file.h"

namespace corvane {

class ReceivedMessage : public std::istream {
 public:
  // `file` must outlive the stream.
  ReceivedMessage(std::string prefix, MessageFile& file);
  ReceivedMessage(const ReceivedMessage&) = delete;
  ReceivedMessage& operator=(const ReceivedMessage&) = delete;

  // Back to the first byte, with the stream's state cleared.
  void Rewind();

  // Keeps the message under `name` in `folder` (a descriptor of the message folder, as
  // MessageFile::MoveTo takes it), without copying it: flushed to disk, then renamed. Only
  // when the stream's bytes are the file's (no Received line before them); EOPNOTSUPP
  // otherwise. Errors as MessageFile::MoveTo.
  int KeepAs(int folder, const std::string& name);

  // An extended attribute of the file KeepAs keeps (MessageFile::SetAttribute);
  // EOPNOTSUPP when the stream's bytes are not the file's.
  int SetAttribute(const std::string& name, std::string_view value);

 private:
  const bool file_is_whole_;  // first: set before buffer_ takes the prefix
  MessageStreamBuf buffer_;
  MessageFile& file_;
};

}  // namespace corvane
