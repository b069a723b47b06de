// The options that only inform: the usage summary and the version.
#pragma once

#include "driver/tail.h"

namespace arearoll {

// For --help (or -h, -? and /?) prints the usage summary to standard output;
// for --version, the program's name and version. Either ends the process
// with exit code 0. Any other tail returns at once.
void AnswerInfoOption(const CommandTail& tail);

}  // namespace arearoll
