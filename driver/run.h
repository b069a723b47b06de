// The run of arearoll: start-up, the command line, the two phases.
#pragma once

#include <cstdint>

#include "driver/tail.h"

namespace arearoll {

// Runs the program for the command tail as read (ParseTail), and ends the
// process: exit 0 after the usage error or a finished run, 255
// after an error. The platform's entry has set up its console, signals and
// drives before.
[[noreturn]] void Run(const CommandTail& tail);

// The program in three parts, for a program that holds each in an image of
// its own (AREAROLL.COM): the run that adds areas; /PLAN of a list, which
// reads the list as the run does; and all the others, /CHECK, /UNDO (with
// /PLAN too), /REPAIR, --help, --version and the usage message. PartOf tells which part a tail is for, and each part takes only
// the tails of its own. Run is the three together.
enum class Part : std::uint8_t { kAdding, kReading, kOthers };
Part PartOf(const CommandTail& tail);
[[noreturn]] void RunAdding(const CommandTail& tail);
[[noreturn]] void RunReading(const CommandTail& tail);
[[noreturn]] void RunOthers(const CommandTail& tail);

}  // namespace arearoll
