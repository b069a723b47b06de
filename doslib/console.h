// Console output, timing and what the report of a run's end holds.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/doserror.h"

namespace dos {

// Writes the bytes of text to standard output as they are; adds no line end.
// When NO_COLOR is set to a value that is not empty, the colour sequences in
// text ("\e[0;32m") are left out, and only they.
void PrintText(std::string_view text);
// The same for a zero-terminated text: a literal's callers pass its address
// alone, and the DOS program's code has little room.
void PrintText(const char* text);
// Writes text from the files or the list (a name, an echo tag) as the host
// and Windows show it, their terminals reading UTF-8: each byte outside
// printable ASCII (below 32, 127 and above) as \xNN, two upper-case hex
// digits, the rest as it is.
void PrintShown(std::string_view text);
// The form of one byte there, in out; returns its length, 1 or 4.
std::uint16_t ShownByte(std::uint8_t byte, char out[4]);

// Writes before, the decimal digits of n, then after.
void PrintNumber(std::string_view before, std::int32_t n, std::string_view after = {});
// A noun after a count: one after 1, many after any other count.
struct Noun {
  std::string_view one;
  std::string_view many;
};
// Writes before, the decimal digits of n, the noun as n takes it, then after.
void PrintCount(std::string_view before, std::int32_t n, Noun noun, std::string_view after = {});
// Whether a write of PrintText has failed since the run began.
bool ConsoleWriteFailed();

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

// Writes one line for the operator beside the output (SysNotice): the pieces
// of text one after the other, then a line end.
void PrintNotice(std::string_view a, std::string_view b = {}, std::string_view c = {});

// Adds a line to the report of the error that ends the run, after its first
// line: what the undo could not put back, what the operator may do. Lines
// that do not fit the report's room are dropped.
void AddReportLine(std::string_view a, std::string_view b = {}, std::string_view c = {});
// The lines added, each with its line end.
std::string_view ReportLines();

// A critical error that a console write met before the run was committed,
// and None once taken: the run ends on it at its next step.
DosError TakeConsoleError();
// From now on the report of the run's end is being written: console errors
// no longer count against the run.
void StartReport();

// From now on the run's work is done: a failure is no longer reported as one
// but as a warning, followed by note (by default, that the areas were
// added), and ends with exit code 1.
void SetRunCommitted(std::string_view note = {});
bool RunCommitted();
std::string_view CommittedNote();

// Exit codes of the run.
inline constexpr std::uint8_t kExitDone = 0;
inline constexpr std::uint8_t kExitWarned = 1;
inline constexpr std::uint8_t kExitFailed = 255;

}  // namespace dos
