// Corvane: the filter server's program.
//   Corvane --headless [--home DIR]   runs the filter server without a window
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/headless.h"
#include "platform/process_setup.h"

int main(int argc, char** argv) {
  corvane::SetUpProcess();
  corvane::HeadlessOptions options;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--home" && i + 1 < argc) {
      options.home = argv[++i];
    } else if (arg == "--minimized") {
      // The watchdog's start: nothing to minimise without a window.
    } else {
      std::cerr << "usage: Corvane [--headless] [--home DIR]\n";
      return 2;
    }
  }
  if (!headless) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
      std::cerr << "Corvane Server: no display available, running headless\n";
    } else {
      std::cerr << "Corvane Server: this build has no window, running headless\n";
    }
  }
  return corvane::RunHeadless(options);
}
