// Memory outside the DOS program's data segment: a block that DOS lends
// (INT 21h 48h) and takes back (49h), and reads and writes of it by
// segment and offset. The program's code is 32-bit code in real mode with
// near pointers only: such memory is reached only through these.
#pragma once

#include <cstdint>

namespace dos {

// A block of paragraphs 16-byte paragraphs, its segment; 0 where DOS has
// no free block that large. One block is held at a time: a block held
// before is given back first. The program's MZ header asks DOS for just
// the memory that its images need, so the rest is free for this.
std::uint16_t FarHold(std::uint16_t paragraphs);
// Gives the block back; nothing where none is held. SysExit gives it back
// too, on every way out (as DOS does itself with the blocks of a program
// that ends).
void FarDrop();

// The word and the 32-bit word at segment:offset, and their writes.
std::uint16_t FarWord(std::uint16_t segment, std::uint16_t offset);
std::uint32_t FarLong(std::uint16_t segment, std::uint16_t offset);
void FarPutWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);
void FarPutLong(std::uint16_t segment, std::uint16_t offset, std::uint32_t value);

}  // namespace dos
