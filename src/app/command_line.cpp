/*
 * Fills a CommandLine in one pass from argv[1]; words may repeat and come in any order, and the
 * last --home given wins.
 */
#include "app/command_line.h"

namespace corvane {

std::optional<CommandLine> ParseCommandLine(int argc, char** argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--headless") {
      line.headless = true;
    } else if (arg == "--home" && i + 1 < argc) {
      line.home = argv[++i];
    } else if (arg == "--minimized") {
      line.minimized = true;
    } else {
      return std::nullopt;
    }
  }
  return line;
}

}  // namespace corvane
