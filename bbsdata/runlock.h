// The run lock: one run of arearoll at a time on a BBS.
#pragma once

#include <cstdint>

namespace bbs {

// Where the run lock lies: one byte of MSGBASES.DAT far past any area record
// it can hold (6553 of 108 bytes), which no node ever locks. DOS, Windows and
// POSIX all lock a region past the end of a file.
inline constexpr std::uint32_t kRunLockOffset = 0x7FFF0000u;
inline constexpr std::uint32_t kRunLockBytes = 1;

}  // namespace bbs
