// The DOS entries: AREAROLL.COM holds one image for each part of the program
// (driver/run.h), each linked with its own entry (main-dos-PART.cpp,
// cmake/dos.cmake). DOS enters the image of the other modes, which hands a
// run or a reading over to its image. All read the command tail the same way.
#pragma once

#include <cstdint>

#include "driver/run.h"
#include "driver/tail.h"

namespace arearoll {

// The command tail that the start-up copied from the PSP (length bytes from
// psp_tail), read by ParseTail. It does nothing else: no handler taken over,
// nothing printed.
const CommandTail& ReadDosTail(const char* psp_tail, std::uint32_t length);

// The number of a part's image in the file: the images follow each other in
// the order of the parts, the image that DOS starts last (cmake/dos.cmake).
constexpr std::uint16_t DosImageOf(Part part) { return static_cast<std::uint16_t>(part); }

}  // namespace arearoll
