// CV_autostart: keeps the filter server running on a desktop session.
#include <QApplication>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "watchdog/autostart_window.h"
#include "watchdog/program_start.h"
#include "watchdog/single_instance.h"

// Ends with 2 for an unusable interval, 1 when the instance name cannot be held, else with the
// event loop's code.
int main(int argc, char** argv) {
  using namespace corvane::watchdog;
  AutostartOptions options;
  options.program_folder = OwnFolder();
  // For tests only: a shorter minute.
  if (const char* text = std::getenv("CORVANE_WATCHDOG_MS")) {
    long ms = 0;
    // Parsing stops at the first character that is no digit: "500x" gives 500 with end at the x,
    // which the test for the closing NUL rejects.
    auto [end, error] = std::from_chars(text, text + std::strlen(text), ms);
    if (error != std::errc() || *end != '\0' || ms <= 0) {
      std::fprintf(stderr, "CV_autostart: CORVANE_WATCHDOG_MS must be a whole number of milliseconds above 0\n");
      return 2;
    }
    options.interval = std::chrono::milliseconds(ms);
  }
  // Declared before the window, so the name is let go only after the window is destroyed.
  SingleInstance instance(WatchdogInstanceName());
  if (!instance.Held()) {
    std::fprintf(stderr, "CV_autostart: another CV Autostart of this user is running.\n");
    return 1;
  }
  QApplication app(argc, argv);
  AutostartWindow window(options);
  window.show();
  return app.exec();
}
