// Corvane without a window, for a server: the core and the headless front end alone, no Qt,
// so the package for servers pulls in no desktop. It takes the window build's words
// (--headless and --minimized mean nothing more here), so the unit's command line fits both.
//   Corvane [--headless] [--home DIR]
#include <iostream>
#include <optional>

#include "app/command_line.h"
#include "app/headless.h"
#include "app/server_options.h"
#include "platform/process_setup.h"

int main(int argc, char** argv) {
  corvane::SetUpProcess();
  std::optional<corvane::CommandLine> line = corvane::ParseCommandLine(argc, argv);
  if (!line) {
    std::cerr << "usage: Corvane [--headless] [--home DIR]\n";
    return 2;
  }
  std::optional<corvane::FilterServerOptions> options = corvane::ServerOptions(line->home, false);
  if (!options) return 2;
  return corvane::RunHeadless(*options);
}
