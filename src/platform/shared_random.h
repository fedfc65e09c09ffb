// The process's one shared pseudo-random generator, drawn under a lock from any thread.
#pragma once

#include <cstdint>

namespace corvane {

void SeedSharedRandom(std::uint32_t seed);

// Uniform over 0 to range - 1.
std::uint32_t DrawSharedRandom(std::uint32_t range);

}  // namespace corvane
