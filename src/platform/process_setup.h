// What the program sets for itself before anything else runs: private file modes and as
// many descriptors as the system lets it have.
#pragma once

#include <optional>

namespace corvane {

// SIGPIPE ignored; umask 027, so settings, spool, hold folder, protocols and list files are never
// world-readable; the soft descriptor limit raised to the hard one, so a burst of sessions
// does not run out. A refusal of the latter is passed over.
void SetUpProcess();

// The process's file mode creation mask, read without changing it; none when it cannot be
// read (no /proc, no descriptor left).
std::optional<unsigned> ReadUmask();
// The same, 022 when it cannot be read.
unsigned CurrentUmask();

}  // namespace corvane
