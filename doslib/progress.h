// A percentage on the console while a long step runs, so that the operator
// sees that the run goes on. Redirected output never holds it.
#pragma once

#include <cstdint>

namespace dos {

// Steps of fewer bytes end too soon for a percentage to help.
inline constexpr std::int32_t kProgressMinBytes = 1024 * 1024;
// The least time between two updates, in ticks: about four a second.
inline constexpr std::uint16_t kProgressTicks = 4;

// Starts showing how far a step over total bytes has come: when both
// standard input and standard output are the console and total is more than
// kProgressMinBytes, prints " nnn%" at the cursor, from 0%.
void ProgressStart(std::int32_t total);
// Shows done bytes of the total, when the percentage has changed and
// kProgressTicks have passed since the last update.
void ProgressUpdate(std::int32_t done);
// Erases the percentage and leaves the cursor where ProgressStart found it.
void ProgressEnd();

}  // namespace dos
