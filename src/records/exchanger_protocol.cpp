#include "records/exchanger_protocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"

namespace corvane {

ExchangerProtocol::ExchangerProtocol(std::string file_name, const SettingsModel& settings, Model* model)
    : settings_(settings), model_(model), file_name_(std::move(file_name)) {}

void ExchangerProtocol::Write(const std::string& line) {
  if (settings_.Bool(Setting::Protoco1_Exchanger)) {
    std::string file = FileName();
    int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw FileWriteError("Cannot open file " + file + ": " + std::strerror(errno));
    std::string entry = line + "\r\n";
    ssize_t n = ::write(fd, entry.data(), entry.size());
    int error = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(entry.size())) {
      throw FileWriteError("Cannot write file " + file + ": " + std::strerror(n < 0 ? error : ENOSPC));
    }
  }
  if (model_) model_->ViewAppended(ModelItem::Memo2, line);
}

void ExchangerProtocol::SwitchTo(const std::string& file_name) {
  std::lock_guard lock(mutex_);
  file_name_ = file_name;
}

std::string ExchangerProtocol::FileName() const {
  std::lock_guard lock(mutex_);
  return file_name_;
}

}  // namespace corvane
