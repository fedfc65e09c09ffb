// Reverse DNS of an IPv4 address, for the optional Received line.
#pragma once

#include <string>

namespace corvane {

// The name that the system's resolver gives for `ip`, or `ip` itself when none is found.
std::string ReverseLookup(const std::string& ip);

}  // namespace corvane
