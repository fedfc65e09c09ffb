#include "ui/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace corvane {

namespace {

// A signal handler can reach nothing but a global: the pipe's write end, or -1.
std::atomic<int> stop_pipe_write{-1};

void OnStopSignal(int) {
  int fd = stop_pipe_write.load();
  if (fd < 0) return;
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);  // a full pipe already says "stop"
  errno = saved;
}

void SetHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;  // then the signals end the program as usual
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
    }
    emit Raised();
  });
  stop_pipe_write.store(pipe_[1]);
  SetHandler(OnStopSignal);
}

StopSignals::~StopSignals() {
  if (pipe_[0] < 0) return;
  SetHandler(SIG_DFL);
  stop_pipe_write.store(-1);
  notifier_.reset();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

}  // namespace corvane
