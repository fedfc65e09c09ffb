// Pictures of every page of the window, for the documentation.
#pragma once

#include <string>

#include "server/filter_server.h"

namespace corvane {

// Shows the window over a new filter server, runs the start-up sequence, then saves one
// PNG per page ("1-1-grey-listing.png", ...) into `folder`. Returns the exit code.
int SavePagePictures(const FilterServerOptions& options, const std::string& folder);

}  // namespace corvane
