#include "delivery/spool_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/atomic_file.h"
#include "platform/file_io.h"

namespace corvane {

namespace {

constexpr std::size_t kPiece = 64 * 1024;

[[noreturn]] void FailRewrite(int error, const std::string& what) {
  throw RewriteFailed(error, std::generic_category(), what);
}

// The scratch copy, written whole and flushed before it replaces the spool file.
class ScratchFile {
 public:
  explicit ScratchFile(std::string path)
      : path_(std::move(path)), fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {
    if (!fd_) FailRewrite(errno, "Cannot create file \"" + path_ + "\"");
  }
  ~ScratchFile() {
    fd_.Reset();
    if (!kept_) ::unlink(path_.c_str());
  }
  void Append(std::string_view bytes) {
    pending_ += bytes;
    if (pending_.size() >= kPiece) Flush();
  }
  // Flushes to disk and renames over `target`.
  void ReplaceFile(const std::string& target) {
    Flush();
    if (::fsync(fd_.Get()) != 0) FailRewrite(errno, "Cannot write file \"" + path_ + "\"");
    if (int error = fd_.Close()) FailRewrite(error, "Cannot write file \"" + path_ + "\"");
    if (::rename(path_.c_str(), target.c_str()) != 0) FailRewrite(errno, "Cannot replace file \"" + target + "\"");
    kept_ = true;
    SyncFolder(std::filesystem::path(target).parent_path());
  }

 private:
  void Flush() {
    if (int error = WriteAll(fd_.Get(), pending_)) FailRewrite(error, "Cannot write file \"" + path_ + "\"");
    pending_.clear();
  }

  std::string path_;
  UniqueFd fd_;
  bool kept_ = false;
  std::string pending_;
};

}  // namespace

RewrittenLines::RewrittenLines(const std::string& path) : file_(path) {}

bool RewrittenLines::Next(std::string& line) {
  if (!started_) {
    has_ahead_ = file_.Next(ahead_, ahead_crlf_);
    started_ = true;
  }
  if (!has_ahead_) return false;
  line.swap(ahead_);
  bool crlf = ahead_crlf_;
  has_ahead_ = file_.Next(ahead_, ahead_crlf_);
  if (!crlf) changed_ = true;  // the rewrite ends every line with CR LF
  if (has_ahead_ && line == ".") {
    line = ",.";
    changed_ = true;
  }
  return true;
}

bool RewriteLoneDots(const std::string& path) {
  {
    RewrittenLines check(path);
    std::string line;
    while (check.Next(line)) {
    }
    if (!check.Changed()) return false;
  }
  ScratchFile scratch((std::filesystem::path(path).parent_path() / "test.txt").string());
  RewrittenLines lines(path);
  std::string line;
  while (lines.Next(line)) {
    scratch.Append(line);
    scratch.Append("\r\n");
  }
  scratch.ReplaceFile(path);
  return true;
}

Envelope ReadSpoolEnvelope(const std::string& path) {
  RewrittenLines lines(path);
  MessageLoader loader;
  EnvelopeReader envelope;
  std::string line;
  while (lines.Next(line) && loader.Take(line) == MessageLoader::Part::kHeader) envelope.AddHeaderLine(line);
  return envelope.Finish();
}

bool SpoolMessageSource::Next(std::string& out) {
  if (done_) return false;
  std::size_t start = out.size();
  std::string line;
  while (out.size() - start < kPiece) {
    if (!lines_.Next(line)) {
      done_ = true;
      break;
    }
    switch (loader_.Take(line)) {
      case MessageLoader::Part::kHeader:
        AppendDataLine(out, line, true);
        break;
      case MessageLoader::Part::kSeparator:
        out += "\r\n";
        separator_written_ = true;
        break;
      case MessageLoader::Part::kBody:
        AppendDataLine(out, line, false);
        break;
      case MessageLoader::Part::kDropped:
        done_ = true;  // the rest of the file is not part of the message
        break;
    }
    if (done_) break;
  }
  if (done_ && !separator_written_) {
    out += "\r\n";  // a message without a body still has its empty line
    separator_written_ = true;
  }
  return out.size() > start || !done_;
}

}  // namespace corvane
