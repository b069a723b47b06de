// Why the usage message was shown, for a sysop who cannot tell from it.
#pragma once

#include "driver/tail.h"

namespace arearoll {

// Writes one line to standard error that says which mistake the command
// tail holds (tail.cause). The host and Windows builds say it; DOS, whose
// console is also its error output, says nothing more than the usage message.
void ExplainUsage(const CommandTail& tail);

}  // namespace arearoll
