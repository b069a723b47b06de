// Reads the area list one line at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/sys.h"

namespace arearoll {

// The most bytes of one line that a call returns.
inline constexpr std::uint16_t kMaxLineBlock = 4096;

// Where the returned line lives until the next call, and the error of the
// read that ended the file early.
struct LineBlock {
  char bytes[kMaxLineBlock];
  dos::DosError error = dos::DosError::None;
};

// Returns the line at readPos and moves readPos past it; readPos becomes -1
// once the file is used up, and the caller stops calling then (the line that
// comes with -1 is still a line). A line ends in LF, a CR before the LF not
// being part of it; in the last block a zero byte ends it too, and the byte
// after the zero is skipped with it. A last line without a line end is
// returned whole, and a Ctrl-Z that ends the file belongs to no line. A line
// longer than kMaxLineBlock bytes yields its first kMaxLineBlock bytes and the
// rest of it is skipped. Blocks start at 128 bytes, or 512 for a handle of 0
// or below, which is turned positive in the caller's variable. A read that
// fails gives no line, readPos -1 and the error in block.error: the file was
// not read to its end.
std::string_view ReadTextLine(dos::Handle& handle, std::int32_t& readPos, LineBlock& block);

}  // namespace arearoll
