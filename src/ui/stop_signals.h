// SIGTERM and SIGINT for the window program: caught by a handler that only writes a byte
// to a pipe, which the window's loop watches. Nothing is blocked, so the programs the window
// starts (a web browser) get the signals as usual.
#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

namespace corvane {

class StopSignals : public QObject {
  Q_OBJECT

 public:
  // One at a time per process: the handler can reach only one pipe.
  StopSignals();
  ~StopSignals() override;

 signals:
  void Raised();

 private:
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace corvane
