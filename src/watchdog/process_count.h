// How many running processes carry a given program name, as the watchdog counts them.
#pragma once

#include <string>
#include <string_view>

namespace corvane::watchdog {

// Upper case by the Windows-1252 mapping, byte for byte: a-z, the accented letters
// 0xE0-0xFE but 0xF7, and the four letters whose capitals lie in 0x80-0x9F.
std::string AnsiUpperCase(std::string_view text);

// Counts the processes under `proc_folder` (normally "/proc") whose name, as the kernel
// keeps it in `<pid>/comm`, equals the first 15 characters of `name`, letter case
// ignored by AnsiUpperCase. Ended processes that wait for their parent (zombies) are not
// running and do not count. Throws std::system_error when the process list cannot be read,
// also when other users' processes are hidden or may not be looked into (hidepid).
int CountProcessesNamed(std::string_view name, const std::string& proc_folder = "/proc");

}  // namespace corvane::watchdog
