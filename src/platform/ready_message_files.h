// Message files made ahead in one folder, on a thread of its own, so that DATA takes one at
// once instead of creating it while its client waits: on a disk that is busy flushing, the
// creation of a file costs as much as its flush. Each is a MessageFile's temporary file
// ("corvane-msg-XXXXXX.tmp", readable by this user only); those not taken are removed at
// Stop, as MessageFile removes its own (in the folder they were made in, moved or not), and
// a crash leaves them to the start-up's clean-up of the folder's "*.tmp" files. A file made
// in a folder that another has replaced since still takes its message, which the intake
// then copies into the new one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_io.h"
#include "platform/message_file.h"

namespace corvane {

class ReadyMessageFiles {
 public:
  // Keeps `count` files ready in `folder`; one that cannot be made (the folder gone, the
  // disk full) is tried again `retry` later.
  ReadyMessageFiles(std::filesystem::path folder, std::size_t count,
                    std::chrono::milliseconds retry = std::chrono::seconds(1));
  ~ReadyMessageFiles();  // Stop
  ReadyMessageFiles(const ReadyMessageFiles&) = delete;
  ReadyMessageFiles& operator=(const ReadyMessageFiles&) = delete;

  // Any thread, never waiting: a ready file into `message`, or false when none is ready
  // (the caller then makes its own).
  bool Take(std::optional<MessageFile>& message);

  // The thread ends and the files not taken are removed; Take finds none from then on.
  void Stop();

 private:
  struct Ready {
    UniqueFd fd;
    UniqueFd folder;  // the one it was made in, wherever that is now
    std::string path;
  };
  void Run(const std::stop_token& stop);

  const std::filesystem::path folder_;
  const std::size_t count_;
  const std::chrono::milliseconds retry_;
  std::mutex mutex_;  // guards ready_
  std::condition_variable_any taken_;
  std::deque<Ready> ready_;
  std::jthread thread_;  // last: it starts once the rest is set
};

}  // namespace corvane
