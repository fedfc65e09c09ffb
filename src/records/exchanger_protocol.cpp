#include "records/exchanger_protocol.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/file_io.h"
#include "platform/link_free_files.h"

namespace corvane {

ExchangerProtocol::ExchangerProtocol(std::string file_name, const SettingsModel& settings, Model* model)
    : settings_(settings), model_(model), file_name_(std::move(file_name)) {}

void ExchangerProtocol::Write(const std::string& line) {
  // The sweep and the test message write from threads of their own: each line is one unit,
  // so the file and the view get the lines in one order and a switch never splits one.
  std::lock_guard lock(mutex_);
  if (settings_.Bool(Setting::kExchangerProtocol)) {
    const std::string& file = file_name_;
    UniqueFd fd = OpenFile(file, O_WRONLY | O_APPEND | O_CREAT);  // never through a link
    if (!fd) throw FileWriteError("Cannot open file " + file + ": " + FileErrorText(errno));
    int error = WriteAll(fd.Get(), line + "\r\n");
    if (int closed = fd.Close(); error == 0) error = closed;
    if (error != 0) throw FileWriteError("Cannot write file " + file + ": " + std::strerror(error));
  }
  if (model_) model_->ViewAppended(ModelItem::kExchangerProtocolView, line);
}

void ExchangerProtocol::WithFileHeld(const std::function<void(const std::string&)>& f) const {
  std::lock_guard lock(mutex_);
  f(file_name_);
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
