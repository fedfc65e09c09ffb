// The filter server without a window: the same start-up sequence, sweep and filters on the
// headless control loop; message boxes become lines on standard error.
#pragma once

#include <string>

namespace corvane {

struct HeadlessOptions {
  std::string home;  // --home DIR; empty for CORVANE_HOME or the executable's folder
};

// Runs until SIGTERM or SIGINT; returns the process exit code.
int RunHeadless(const HeadlessOptions& options);

}  // namespace corvane
