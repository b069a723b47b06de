// What the DOS start-up, the DOS entry and the DOS backend share.
#pragma once

#include <cstdint>

extern "C" {

// Interrupt handlers of start-dos.S, for INT 23h and INT 24h.
// Ctrl-C and Ctrl-Break: does nothing, so DOS goes on with the program.
void DosBreakHandler();
// A critical error: records it below and answers "fail" (DOS 3.1 and later),
// so that the INT 21h call returns error 83 instead of DOS asking the user.
void DosCriticalHandler();

// The last critical error: the low byte of DI (the error code), AH (bit 7 set
// for a non-disk error) and the attribute word of the failing device's header
// (bit 15 set for a character device). The count goes up by one per error.
extern volatile std::uint8_t dos_critical_code;
extern volatile std::uint8_t dos_critical_class;
extern volatile std::uint16_t dos_critical_device;
extern volatile std::uint16_t dos_critical_count;

// Starts image number image of the program's file (0 for the first) afresh on
// the same command tail, as DOS starts an image (start-dos.S). Called before
// anything else is done: no handler taken over, no file open, nothing
// printed. Only an image that comes later in the file than the one started
// may call it: the started image's data segment may cover all that follows it.
[[noreturn]] void DosHandOver(std::uint16_t image);

// Set by the start-up: the PSP's segment, and a copy of the PSP's command
// tail, its length byte first.
extern std::uint16_t dos_psp_segment;
extern char dos_command_tail[0x80];

}

namespace dos {

// Takes over Ctrl-C, Ctrl-Break and critical errors (the handlers above) and
// turns the break check off, until SysExit gives all three back.
void DosStartUp();

// Ends the run on a broken length or range check of the C++ library, which
// cannot throw here. The program defines it (its entry), as it defines
// DosMain.
[[noreturn]] void DosLimitBroken();

}  // namespace dos
