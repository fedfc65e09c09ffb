// The filter server without a window: the same start-up sequence, sweep and filters on the
// headless control loop; message boxes become lines on standard error.
#pragma once

#include "server/filter_server.h"

namespace corvane {

// Runs until SIGTERM or SIGINT; returns the process exit code.
int RunHeadless(const FilterServerOptions& options);

}  // namespace corvane
