// The one seam through which the hosted backends (POSIX, Win32) make their
// system calls, for tests: it counts the calls, shows each to an observer,
// makes the nth call fail (the nth of every kind, or the nth of one kind)
// with an error of the backend's own kind (errno, a Win32 error code), and
// ends the process at the nth as a power cut would. Each backend numbers
// its kinds of call (PosixCall, Win32Call) and passes them here as ints.
// Host-only: the DOS build has no seam.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// Room for the kinds of call of either backend.
inline constexpr std::size_t kSeamKinds = 40;

// The number of calls made through the seam, of every kind, since the last
// SeamReset (calls that an injected fault took count too).
std::uint64_t SeamCallCount();
// The nth call from now (1 = the next), whatever its kind, fails once with
// code.
void SeamFailAtCall(std::uint64_t nth, int code);
// Makes calls of kind which fail with code: the nth one from now (1 = the
// next), and the times - 1 after it. times <= 0 fails every call from the
// nth on.
void SeamFailNth(int which, int nth, int code, int times = 1);
// Just before the nth call from now is made, the process ends at once
// (SeamKillProcess): the files stay as the calls before it left them.
void SeamKillAtCall(std::uint64_t nth);
// Called before every call, with its kind, its handle (a descriptor, a
// Windows HANDLE; -1 or null for none) and its path in UTF-8 (or nullptr);
// nullptr stops the calls.
using SeamObserver = void (*)(int which, std::intptr_t handle, const char* path);
void SeamObserve(SeamObserver observer);
// Whether an observer is set: a backend that must convert the path for it
// does so only then.
bool SeamObserving();
// Clears every injected fault, the kill, the observer and the count.
void SeamReset();

// For the backends: counts a call that is about to be made, shows it to the
// observer, ends the process where a test asked for it, and tells whether
// an injected fault takes the call instead, with *code the error to give.
bool SeamEnter(int which, std::intptr_t handle, const char* path, int* code);

// Each backend's own: ends this process at once, with no clean-up of any
// kind, as the power going off would (SIGKILL; TerminateProcess).
[[noreturn]] void SeamKillProcess();

}  // namespace dos
