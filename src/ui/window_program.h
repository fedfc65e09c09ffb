// The filter server with its window: the program start of a desktop session.
#pragma once

#include "server/filter_server.h"

class QApplication;

namespace corvane {

// The program's name (the caption of its message boxes), its font, and an end only by Exit
// or the window's close button.
void ApplyWindowLook(QApplication& app);

// Creates the main window over a new filter server and runs until Exit or the window is
// closed; `minimized` starts it hidden in the notification area. Returns the exit code.
int RunWindow(const FilterServerOptions& options, bool minimized, int argc, char** argv);

}  // namespace corvane
