// The programs' command line: both builds of Corvane take the same words, so the unit's and
// the watchdog's command lines work with either.
#pragma once

#include <optional>
#include <string>

namespace corvane {

struct CommandLine {
  bool headless = false;
  bool minimized = false;  // the watchdog's start
  std::string home;
};

// Nothing for a word it does not know (or --home without its folder).
std::optional<CommandLine> ParseCommandLine(int argc, char** argv);

}  // namespace corvane
