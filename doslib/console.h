// Console output, timing and the way an error ends the run.
#pragma once

#include <cstdint>
#include <string_view>

#include "doslib/doserror.h"

namespace dos {

// Writes the bytes of text to standard output as they are; adds no line end.
// When NO_COLOR is set to a value that is not empty, the colour sequences in
// text ("\e[0;32m") are left out, and only they.
void PrintText(std::string_view text);

// Busy-waits until the tick count has taken n + 1 values, each different from
// the one seen before; the first value seen is compared with 0.
void TickDelay(std::int16_t n);
// The pause between tries on a conflict with another node: about a second.
void RetryPause();
inline constexpr std::int16_t kRetryPauseTicks = 19;

// How many RetryPauses a conflict is waited out before the run gives up: the
// wait bound in seconds, AREAROLL_WAIT_SECONDS or about two minutes.
inline constexpr std::int32_t kDefaultWaitSeconds = 120;
std::int32_t WaitBoundPauses();

// Called once before the error report, to undo what the run changed.
using FailHook = void (*)();
void SetFailHook(FailHook hook);

// Ends the run on an error: undoes through the fail hook, then writes a line
// end, the error's text, " in " and the step, with " " and the file when one
// is named, and a line end. On the console it then asks for a key. Exit 255.
[[noreturn]] void RunFail(DosError error, std::string_view step, std::string_view file = {});

}  // namespace dos
