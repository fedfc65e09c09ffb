// Starting the filter server's program, detached from the watchdog.
#pragma once

#include <string>

namespace corvane::watchdog {

// Starts `command` (a bare program name) with the argument "--minimized", looked for in
// `own_folder` first and then in the folders of PATH, in a session of its own with its
// standard input from /dev/null, so that the watchdog's end (or its terminal's) leaves it
// running. Gives 0 on success, else the errno of the failure (ENOENT when no folder holds
// it; EACCES when one holds it but it may not be run).
int StartProgram(const std::string& command, const std::string& own_folder);

// The text the operator is shown for a failed start: command + ". Error " + the reason.
std::string StartErrorText(const std::string& command, int error);

// Collects the programs the watchdog started once they have ended, so that no ended
// program lingers in the process list under its name.
void CollectEndedPrograms();

// The folder of the running program file, with a trailing "/".
std::string OwnFolder();

}  // namespace corvane::watchdog
