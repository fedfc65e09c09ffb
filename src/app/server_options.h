// What both front ends give the filter server: the working folder, the lookup tool beside
// the program, the password key file, and what a test may change: the delays
// (CORVANE_STARTUP_MS, CORVANE_SWEEP_MS) and the update server (CORVANE_UPDATE_HOST).
#pragma once

#include <optional>
#include <string>

#include "server/filter_server.h"

namespace corvane {

// Nothing (after saying why on standard error) when a delay is malformed.
std::optional<FilterServerOptions> ServerOptions(const std::string& home, bool show_protocol_views);

}  // namespace corvane
