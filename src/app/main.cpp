// Corvane with its window (the desktop package); headless where there is no display.
//   Corvane [--minimized] [--home DIR]   the window (headless where there is no display)
//   Corvane --headless [--home DIR]      the filter server without a window
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/headless.h"
#include "app/server_options.h"
#include "platform/process_setup.h"
#include "ui/window_program.h"

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  // Qt's own platforms without a display (offscreen, for tests and screenshots).
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform != nullptr && std::string(platform) == "offscreen";
}

}  // namespace

int main(int argc, char** argv) {
  corvane::SetUpProcess();
  std::optional<corvane::CommandLine> line = corvane::ParseCommandLine(argc, argv);
  if (!line) {
    std::cerr << "usage: Corvane [--headless] [--minimized] [--home DIR]\n";
    return 2;
  }
  bool headless = line->headless;
  if (!headless && !HasDisplay()) {
    std::cerr << "Corvane Server: no display available, running headless\n";
    headless = true;
  }
  std::optional<corvane::FilterServerOptions> options = corvane::ServerOptions(line->home, !headless);
  if (!options) return 2;
  if (headless) return corvane::RunHeadless(*options);
  // Qt reads its own arguments; ours are known to it as nothing.
  return corvane::RunWindow(*options, line->minimized, 1, argv);
}
