// How many messages wait in the spool and how old the oldest is, read from the folder
// itself when asked: one listing and one stat per message, nothing kept between askings.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace corvane {

struct SpoolDepth {
  std::uint64_t messages = 0;
  double oldest_age_seconds = 0;  // since its last change; 0 when none waits
  int error = 0;                  // why the folder could not be listed, or 0
};

// The message files of `folder` (links, FIFOs and files beside a message are none).
SpoolDepth MeasureSpool(const std::string& folder, std::chrono::system_clock::time_point now);

}  // namespace corvane
