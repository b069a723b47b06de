// The one place that ends a run on a failure: the undo, the report, the exit
// code.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/failure.h"

namespace arearoll {

// Puts back what the run changed, through its journal, unless the run was
// committed; the report gets a line for each step it could not put back,
// and after a wait given up with everything back, that every file is as it
// was. The undo goes on past a step that fails.
void UndoRun(const dos::Failure& failure);

// Ends the run on failure: UndoRun, then a line end, the error's text, " in "
// and the step, with " " and the file when one is named (for NotRegularFile
// the file, " " and the text), a line end, and the added report lines, then
// the host's detail line on standard error. On the console it then asks for
// a key. Exit 255. Once the run is committed the report starts with
// "Warning: ", ends with the committed note, and exits 1.
[[noreturn]] void EndRun(const dos::Failure& failure);

// Ends the run on failure when there is one, or on a critical error that a
// console write has met since; otherwise returns.
void EndOn(const dos::Failure& failure);

// Ends the run on an error that no caller passes over (dos::IsFinal);
// returns every other.
dos::DosError EndOnFinal(dos::DosError e);

// The size of the file name, -1 when there is none (bbs::SizeOf); ends the
// run when it cannot be examined.
std::int64_t ExaminedSize(std::string_view name);

}  // namespace arearoll
