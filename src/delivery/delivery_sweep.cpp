// The delivery duty of the sweep tick: every "*.eml" in the spool goes to the exchanger, one
// connection per message. A spool file leaves the spool only after the exchanger answered
// 250 to its end line, or refused it for good (then it is put aside in the hold folder).
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "delivery/spool_message.h"
#include "platform/atomic_file.h"
#include "platform/whole_number.h"
#include "server/filter_server.h"

namespace corvane {

namespace {

// A spool file that could not be read this many ticks in a row is put aside.
constexpr int kMaxLocalFailures = 5;

// Beside a delivered spool file until it has left the spool, so it is never sent twice.
std::string DeliveredMarker(const std::string& path) { return path + ".delivered"; }

void WriteMarker(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;  // the message may then be sent again: at least once, never lost
  ::fsync(fd);
  ::close(fd);
  SyncFolder(std::filesystem::path(path).parent_path());
}

}  // namespace

void FilterServer::MoveToHoldFolder(const std::string& path) {
  std::filesystem::path from(path);
  std::string name = from.filename().string();
  std::string stem = from.stem().string();
  std::string extension = from.extension().string();
  for (int n = 0; n < 1000; ++n) {
    std::string to = paths_.hold_folder + (n == 0 ? name : stem + "-" + std::to_string(n) + extension);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      SyncFolder(paths_.hold_folder);
      SyncFolder(paths_.spool_folder);
      return;
    }
    if (errno != EEXIST) break;
  }
  throw std::runtime_error("Cannot move \"" + path + "\" to the hold folder");
}

void FilterServer::DeliverySweep() {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(paths_.spool_folder, error)) {
    std::string name = entry.path().filename().string();
    if (name.size() < 4 || !name.ends_with(".eml") || entry.is_directory(error)) continue;
    files.push_back(entry.path().string());
  }
  for (const std::string& path : files) DeliverSpoolFile(path);
}

void FilterServer::DeliverSpoolFile(const std::string& path) {
  try {
    ExchangerAccount account;
    account.host = settings_.Text(Setting::eHost);
    account.user = settings_.Text(Setting::eUserid);
    account.password = settings_.Text(Setting::ePassword);
    account.port = ToWholeNumber(settings_.Text(Setting::ePort));

    const std::string marker = DeliveredMarker(path);
    if (std::filesystem::exists(marker)) {
      // Delivered at an earlier tick whose disposal failed: only the disposal is left.
      if (settings_.Bool(Setting::Hold_Email)) MoveToHoldFolder(path);
      else std::filesystem::remove(path);
      std::filesystem::remove(marker);
      return;
    }

    SpoolMessage message;
    try {
      message = ParseSpoolText(RewriteLoneDots(path));
      local_failures_.erase(path);
    } catch (const std::exception&) {
      if (++local_failures_[path] >= kMaxLocalFailures) {
        local_failures_.erase(path);
        MoveToHoldFolder(path);  // out of the spool, kept for the operator
      }
      return;
    }

    SendResult sent = exchanger_client_.Send(account, message.sender, message.recipients, message.MessageText());
    if (sent.outcome == SendOutcome::kTemporaryFailure) return;  // the next tick tries again
    if (sent.outcome == SendOutcome::kPermanentFailure) {
      MoveToHoldFolder(path);
      return;
    }
    WriteMarker(marker);
    if (settings_.Bool(Setting::Hold_Email)) MoveToHoldFolder(path);
    else std::filesystem::remove(path);
    std::filesystem::remove(marker);
    if (!sent.quit_answered) return;

    const std::string to_list = message.ToListText();
    exchanger_protocol_.Write(Now() + " Email from " + message.sender + " was deliverd to " + to_list);
    ++delivered_;
    if (observer_) observer_->CounterChanged(ModelItem::LEDDisplay4, delivered_);
    SetText(ModelItem::StatusBar3, "Last Exchanger Action: " + Now() + " -> " + to_list);
  } catch (...) {
    // A delivery's failure is never shown; the sweep goes on with the next file.
  }
}

}  // namespace corvane
