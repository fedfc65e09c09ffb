// Running a command line through /bin/sh in a given folder and waiting for it, bounded.
#pragma once

#include <chrono>
#include <string>

namespace corvane {

// Starts `/bin/sh -c command` in `folder` with its own process group and waits for it. A
// command still running after `limit` is killed with its whole group. Returns whether the
// process could be started.
bool RunHidden(const std::string& command, const std::string& folder, std::chrono::milliseconds limit);

// The text quoted for /bin/sh: in single quotes, each single quote written as '\''.
std::string ShellQuote(const std::string& text);

}  // namespace corvane
