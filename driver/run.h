// The run of arearoll: start-up, the command line, the two phases.
#pragma once

#include "driver/tail.h"

namespace arearoll {

// Runs the program for the command tail as read (ParseTail), and ends the
// process: exit 0 after the usage error or a finished run, 255
// after an error. The platform's entry has set up its console, signals and
// drives before.
[[noreturn]] void Run(const CommandTail& tail);

}  // namespace arearoll
