// DOS has one console for the usage message and its reason: the message is
// all that it shows, as it always has.
#include "driver/usage.h"

namespace arearoll {

void ExplainUsage(const CommandTail&) {}

}  // namespace arearoll
