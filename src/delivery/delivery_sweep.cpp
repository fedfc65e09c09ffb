// The delivery duty of the sweep tick: every "*.eml" in the spool goes to the exchanger, one
// connection per message. A spool file leaves the spool only after the exchanger answered
// 250 to its end line, or refused it for good (then it is put aside in the hold folder,
// marked undelivered). A passing local failure never disposes of a file. Every attempt that
// does not deliver leaves one diagnostic line saying which file, which step and why.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>

#include <algorithm>

#include "delivery/spool_file.h"
#include "platform/atomic_file.h"
#include "platform/file_lines.h"
#include "platform/whole_file.h"
#include "platform/whole_number.h"
#include "server/filter_server.h"

namespace corvane {

namespace {

// A spool file that could not be read this many ticks in a row (for a lasting reason, such
// as no permission) is put aside.
constexpr int kMaxUnreadableTicks = 5;

// Beside a delivered spool file until it has left the spool, so it is never sent twice.
std::string DeliveredMarker(const std::string& path) { return path + ".delivered"; }

// Beside a spool file that some recipients have and others wait for: one recipient a line,
// so a later try goes to the others only.
std::string ProgressFile(const std::string& path) { return path + ".done"; }

// Appends the lines and makes them durable; false when it could not.
bool AppendDurably(const std::string& path, const std::vector<std::string>& lines) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  SyncFolder(std::filesystem::path(path).parent_path());
  return written;
}

bool WriteMarker(const std::string& path) { return AppendDurably(path, {}); }

// The recipients an earlier try delivered to. Throws std::system_error when unreadable.
std::set<std::string> DoneRecipients(const std::string& path) {
  std::set<std::string> done;
  std::optional<std::string> text = ReadWholeFile(ProgressFile(path));
  if (!text) return done;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t lf = text->find('\n', start);
    if (lf == std::string::npos) break;  // a line cut short by a crash was not made durable
    done.insert(text->substr(start, lf - start));
    start = lf + 1;
  }
  return done;
}

std::string Listed(const std::vector<RecipientReply>& replies) {
  std::string out;
  for (const auto& r : replies) out += (out.empty() ? "" : ", ") + r.address + " (" + r.reply + ")";
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return out;
}

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

std::string FilterServer::MoveToHoldFolder(const std::string& path, std::string_view tag) {
  std::filesystem::path from(path);
  std::string stem = from.stem().string() + std::string(tag);
  std::string extension = from.extension().string();
  int error = 0;
  for (int n = 0; n < 1000; ++n) {
    std::string to = paths_.hold_folder + stem + (n == 0 ? "" : "-" + std::to_string(n)) + extension;
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      SyncFolder(paths_.hold_folder);
      SyncFolder(paths_.spool_folder);
      return to;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  throw std::system_error(error, std::generic_category(), "Cannot move \"" + path + "\" to the hold folder");
}

void FilterServer::PutAside(const std::string& path, const std::string& reason) {
  try {
    std::string target = MoveToHoldFolder(path, ".undelivered");
    ::unlink(ProgressFile(path).c_str());
    Diagnose(BaseName(path) + ": put aside undelivered as " + target + ": " + reason);
  } catch (const std::exception& error) {
    Diagnose(BaseName(path) + ": not delivered: " + reason + "; it stays in the spool: " + error.what());
  }
}

bool FilterServer::Dispose(const std::string& path) {
  const std::string marker = DeliveredMarker(path);
  try {
    if (settings_.Bool(Setting::Hold_Email)) {
      MoveToHoldFolder(path, "");
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw std::system_error(errno, std::generic_category(), "Cannot delete \"" + path + "\"");
    }
  } catch (const std::exception& error) {
    Diagnose(BaseName(path) + ": delivered, but " + error.what() + "; it is not sent again");
    return false;
  }
  ::unlink(marker.c_str());
  ::unlink(ProgressFile(path).c_str());
  delivered_waiting_.erase(path);
  return true;
}

void FilterServer::RecordDelivery(const Envelope& envelope) {
  const std::string to_list = envelope.ToListText();
  try {
    exchanger_protocol_.Write(Now() + " Email from " + envelope.sender + " was deliverd to " + to_list);
  } catch (const std::exception& error) {
    Diagnose(std::string("Exchanger protocol line lost: ") + error.what());
  }
  ++delivered_;
  if (observer_) observer_->CounterChanged(ModelItem::LEDDisplay4, delivered_);
  SetText(ModelItem::StatusBar3, "Last Exchanger Action: " + Now() + " -> " + to_list);
}

FilterServer::DeliveryStatus FilterServer::LocalFailure(const std::string& path, const std::system_error& error) {
  const std::string name = BaseName(path);
  int number = error.code().value();
  if (number == ENOENT) {
    unreadable_.erase(path);  // gone meanwhile: nothing left to deliver
    return DeliveryStatus::kDone;
  }
  if (IsPassingError(number)) {
    Diagnose(name + ": not delivered, it waits in the spool: " + error.what());
    return DeliveryStatus::kWaiting;
  }
  int tries = ++unreadable_[path];
  if (tries >= kMaxUnreadableTicks) {
    unreadable_.erase(path);
    PutAside(path, std::string("unreadable: ") + error.what());
    return DeliveryStatus::kDone;
  }
  Diagnose(name + ": cannot be read (" + std::to_string(tries) + " of " + std::to_string(kMaxUnreadableTicks) +
           " tries): " + error.what());
  return DeliveryStatus::kWaiting;
}

void FilterServer::DeliverySweep() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(paths_.spool_folder, error)) {
    std::string name = entry.path().filename().string();
    if (name.size() < 4 || !name.ends_with(".eml") || entry.is_directory(error)) continue;
    files.push_back(entry.path().string());
  }
  // Files that waited at the last tick go last, so one that keeps failing slowly never
  // holds back the others.
  std::stable_partition(files.begin(), files.end(), [this](const std::string& f) { return !waited_.contains(f); });
  std::set<std::string> waited;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (cancel_.Raised()) break;
    DeliveryStatus status = DeliverSpoolFile(files[i]);
    if (status == DeliveryStatus::kCancelled) break;
    if (status == DeliveryStatus::kWaiting) waited.insert(files[i]);
    if (status == DeliveryStatus::kExchangerUnavailable) {
      // Each further file would meet the same exchanger; they go at the next tick.
      std::size_t rest = files.size() - i - 1;
      if (rest > 0) Diagnose(std::to_string(rest) + " more spool files wait for the next tick");
      break;
    }
  }
  waited_ = std::move(waited);
}

FilterServer::DeliveryStatus FilterServer::DeliverSpoolFile(const std::string& path) {
  const std::string name = BaseName(path);
  try {
    ExchangerAccount account;
    account.host = settings_.Text(Setting::eHost);
    account.user = settings_.Text(Setting::eUserid);
    account.password = settings_.Text(Setting::ePassword);
    std::optional<std::int32_t> port = ParseWholeNumber(settings_.Text(Setting::ePort));
    if (!port) {
      Diagnose(name + ": not delivered, it waits in the spool: the exchanger port is not a whole number");
      return DeliveryStatus::kExchangerUnavailable;
    }
    account.port = *port;

    const std::string marker = DeliveredMarker(path);
    if (delivered_waiting_.contains(path) || std::filesystem::exists(marker)) {
      // Delivered at an earlier tick whose disposal failed: only the disposal is left.
      Dispose(path);
      return DeliveryStatus::kDone;
    }

    Envelope envelope;
    std::set<std::string> done;
    try {
      try {
        RewriteLoneDots(path);
      } catch (const RewriteFailed& error) {
        // The readers below make the same lines from the file as it is.
        Diagnose(name + ": lone-dot rewrite not written, the message goes as rewritten: " + error.what());
      }
      envelope = ReadSpoolEnvelope(path);
      done = DoneRecipients(path);
      unreadable_.erase(path);
    } catch (const std::system_error& error) {
      return LocalFailure(path, error);
    }
    if (!envelope.unsafe_entries.empty()) {
      PutAside(path, "an address of its headers holds a control character");
      return DeliveryStatus::kDone;
    }
    std::vector<std::string> recipients;
    for (const std::string& r : envelope.recipients) {
      if (!done.contains(r)) recipients.push_back(r);
    }
    if (!done.empty() && recipients.empty()) {
      // Every recipient has it: an earlier try ended before the file could leave.
      WriteMarker(marker);
      Dispose(path);
      RecordDelivery(envelope);
      return DeliveryStatus::kDone;
    }

    std::optional<SpoolMessageSource> source;
    try {
      source.emplace(path);
    } catch (const std::system_error& error) {
      return LocalFailure(path, error);
    }
    SendResult sent = exchanger_client_.Send(account, envelope.sender, recipients, *source, [&](const SendResult& now) {
      // Recorded at the 250, before QUIT: a crash from here on never sends it to them again.
      if (now.deferred.empty()) {
        delivered_waiting_.insert(path);
        if (!WriteMarker(marker)) Diagnose(name + ": delivered, but its marker cannot be written");
      } else if (!AppendDurably(ProgressFile(path), now.accepted)) {
        Diagnose(name + ": delivered to some, but that cannot be written down; they may get it twice");
      }
    });
    for (const RecipientReply& refused : sent.refused) {
      if (sent.outcome == SendOutcome::kDelivered) {
        Diagnose(name + ": not delivered to " + Listed({refused}) + ", refused for good");
      }
    }
    switch (sent.outcome) {
      case SendOutcome::kDelivered:
        if (!sent.deferred.empty()) {
          Diagnose(name + ": delivered to " + std::to_string(sent.accepted.size()) +
                   " recipients; it waits in the spool for " + Listed(sent.deferred));
          return DeliveryStatus::kWaiting;
        }
        Dispose(path);
        // QUIT not answered 221 skips the records, as the exchanger's fault; the message is
        // delivered all the same. A QUIT cut short by our own stop is no such fault.
        if (sent.quit_answered || sent.cancelled) RecordDelivery(envelope);
        return DeliveryStatus::kDone;
      case SendOutcome::kPermanentFailure:
        PutAside(path, "refused: " + sent.Describe());
        return DeliveryStatus::kDone;
      case SendOutcome::kTemporaryFailure:
        if (sent.cancelled) return DeliveryStatus::kCancelled;
        Diagnose(name + ": not delivered, it waits in the spool: " + sent.Describe());
        return sent.exchanger_unavailable ? DeliveryStatus::kExchangerUnavailable : DeliveryStatus::kWaiting;
    }
  } catch (const std::exception& error) {
    Diagnose(name + ": not delivered, it waits in the spool: " + error.what());
  }
  return DeliveryStatus::kWaiting;
}

}  // namespace corvane
