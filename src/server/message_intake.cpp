#include "server/message_intake.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/file_io.h"

namespace corvane {

namespace {

constexpr int kStampTries = 100;

// Creates a new file that did not exist before; its name is returned in `path`.
int CreateExclusive(const NameStamps& stamps, const std::string& folder, std::string& base,
                    std::string& path) {
  for (int i = 0; i < kStampTries; ++i) {
    base = folder + stamps.MakeUniqueStamp("MSG_");
    path = base + ".tmp";  // outside the sweep's "*.eml" until the intake is done with it
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void CopyStream(std::istream& message, int fd, const std::string& path) {
  constexpr std::size_t kPiece = 64 * 1024;
  std::unique_ptr<char[]> buffer(new char[kPiece]);  // not on the session's small stack
  while (message.read(buffer.get(), static_cast<std::streamsize>(kPiece)) || message.gcount() > 0) {
    if (int error = WriteAll(fd, std::string_view(buffer.get(), static_cast<std::size_t>(message.gcount())))) {
      throw std::system_error(error, std::generic_category(), "Cannot write " + path);
    }
  }
  if (message.bad()) throw std::runtime_error("Cannot read the message");
  if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "Cannot write " + path);
}

// Gives the finished file its "*.eml" name without ever replacing another spool file.
bool Publish(const NameStamps& stamps, const std::string& folder, const std::string& temp,
             std::string base) {
  for (int i = 0; i < kStampTries; ++i) {
    std::string final_path = base + ".eml";
    // A name whose delivery record is still there would inherit it: draw another.
    if (::access((final_path + ".done").c_str(), F_OK) == 0 ||
        ::access((final_path + ".delivered").c_str(), F_OK) == 0) {
      base = folder + stamps.MakeUniqueStamp("MSG_");
      continue;
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL) {  // a file system without RENAME_NOREPLACE
      if (::link(temp.c_str(), final_path.c_str()) == 0) {
        ::unlink(temp.c_str());
        return true;
      }
    }
    if (errno != EEXIST) return false;
    base = folder + stamps.MakeUniqueStamp("MSG_");
  }
  return false;
}

}  // namespace

MessageIntake::MessageIntake(const WorkingPaths& paths, const NameStamps& stamps, BlockedWords& blocked_words,
                             Greylist& greylist)
    : paths_(paths),
      stamps_(stamps),
      blocked_words_(blocked_words),
      greylist_(greylist),
      spool_sync_(paths.spool_folder) {}

TIdDataReply MessageIntake::Receive(const TIdSMTPServerContext& context, std::istream& message) {
  std::string temp;
  try {
    std::string base;
    UniqueFd fd(CreateExclusive(stamps_, paths_.spool_folder, base, temp));
    if (!fd) {
      temp.clear();
      return errno == ENOSPC || errno == EDQUOT ? drSystemFull : drFailed;
    }
    CopyStream(message, fd.Get(), temp);
    if (int error = fd.Close()) throw std::system_error(error, std::generic_category(), "Cannot write " + temp);

    BlockedWords::Hit hit = blocked_words_.FindBlockedWord(temp);
    if (hit.index >= 0) {
      ::unlink(temp.c_str());
      temp.clear();
      blocked_words_.RecordHit("Last Blocked Words Action: " + stamps_.Now() + " -> " + hit.word + " -> " +
                               context.Sender);
      std::string recipients;
      for (const auto& item : context.Recipients) {
        if (!recipients.empty()) recipients += ", ";
        recipients += item.address;
      }
      greylist_.RemoveGreylistKey(Greylist::Key(recipients, context.Peer.ip, context.Sender));
      return drSpamDeleted;
    }
    if (!Publish(stamps_, paths_.spool_folder, temp, base)) {
      ::unlink(temp.c_str());
      return drFailed;
    }
    spool_sync_.Sync();  // the 250 promises the message survives a crash
    return drAccepted;
  } catch (const std::system_error& error) {
    if (!temp.empty()) ::unlink(temp.c_str());
    // A full disk is passing: the client hears a temporary refusal and tries again later.
    int number = error.code().value();
    return number == ENOSPC || number == EDQUOT ? drSystemFull : drFailed;
  } catch (...) {
    // The client hears that the transaction failed: nothing of it may be delivered.
    if (!temp.empty()) ::unlink(temp.c_str());
    return drFailed;
  }
}

}  // namespace corvane
