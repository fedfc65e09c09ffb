// The watchdog's window: once a minute it looks whether the filter server runs, and starts
// it, minimized, when it does not.
#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <string>

namespace corvane::watchdog {

// The name of the filter server's program file.
inline constexpr const char* kProgramName = "Corvane";

struct AutostartOptions {
  std::chrono::milliseconds interval{60000};
  std::string program_folder;         // looked in first; the watchdog's own folder
  std::string proc_folder = "/proc";  // the process list
};

class AutostartWindow : public QWidget {
  Q_OBJECT

 public:
  explicit AutostartWindow(AutostartOptions options, QWidget* parent = nullptr);

  // The check, once per tick. The timer stands still while it runs (and while a failure
  // waits for the operator), so the next check comes a whole interval after it.
  void Timer1Timer();

  QTimer& Timer1() { return timer_; }

 private:
  void Warn(const QString& text);

  AutostartOptions options_;
  QTimer timer_;
};

}  // namespace corvane::watchdog
