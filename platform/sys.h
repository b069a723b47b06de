// The operating-system calls under the routine library.
//
// One backend implements this header per platform (the sys-posix*.cpp files
// for the Linux host, the sys-win32*.cpp files for Windows, sys-dos.cpp for
// real DOS); the build picks it. Everything above it,
// the retry and wait policy, the name buffers and the error report, is shared.
//
// Names are zero-terminated DOS names: "C:\BBS\GLOBAL\SYSTEM\MSGBASES.DAT",
// "\X\Y", "X\Y", "C:X" and so on, with \ or / as separator. Every call returns
// DosError::None on success. A critical error is returned like any other; the
// caller ends the run on it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/doserror.h"

namespace dos {

using Handle = std::int16_t;

// The longest name, without its terminator, that the platform can open.
// DOS allows 63 bytes; the host accepts longer paths.
std::uint16_t SysNameLimit();

// Opens an existing file. The low three bits of mode are the access (0 read,
// 1 write, 2 read/write), bits 4-6 the sharing, bit 7 "not inherited".
DosError SysOpen(const char* name, std::uint8_t mode, Handle* out);
// Creates a file that does not exist yet (it is not truncated when it does
// exist), open for reading and writing.
DosError SysCreate(const char* name, Handle* out);
// Creates a file that must not exist yet; FileExists when it does.
DosError SysCreateNew(const char* name, Handle* out);
DosError SysClose(Handle h);

// Moves the file pointer: method 0 from the start, 2 from the end.
DosError SysSeek(Handle h, std::int32_t offset, std::uint8_t method, std::int32_t* pos);
// One read or write at the file pointer; *done is the number of bytes moved,
// which may be fewer than len where the platform moves less at a time.
DosError SysRead(Handle h, std::uint8_t* buf, std::uint32_t len, std::uint32_t* done);
DosError SysWrite(Handle h, const std::uint8_t* buf, std::uint32_t len, std::uint32_t* done);
// One write at the end of the file, wherever the file pointer is; the
// pointer is then past the bytes written. Where the platform can, the end is
// found and written in one step, so that another node's append between the
// two cannot be overwritten.
DosError SysAppend(Handle h, const std::uint8_t* buf, std::uint32_t len, std::uint32_t* done);
// Cuts or extends the file to size bytes.
DosError SysTruncate(Handle h, std::int32_t size);
// Forces the file's data to the disk.
DosError SysSync(Handle h);
// Starts putting bytes bytes of the file from pos on the disk and returns
// without waiting for them, so that the disk writes while the caller goes
// on; SysSync still waits for whatever is left. Nothing happens where the
// platform has no such call, or where it fails.
void SysStartSync(Handle h, std::int32_t pos, std::int32_t bytes);
// Locks (lock true) or unlocks a byte range for other nodes.
DosError SysLock(Handle h, std::uint32_t offset, std::uint32_t length, bool lock);

DosError SysDelete(const char* name);
// Puts the file from in the place of the file to, which may exist. The
// replacement keeps a file named to in existence at every moment where the
// platform allows, and a recoverable copy where it does not. Where to is a
// symbolic link, the file that it points to is replaced and the link stays.
DosError SysReplace(const char* from, const char* to);
// Whether SysReplace can put a file in the place of one that this process
// holds open, leaving its handle open on the old file's bytes until closed:
// true where a rename does not care about open files (the host); false
// where every handle of the old file must be closed first (Windows, DOS).
bool SysReplaceKeepsOpenFile();
// Gives the file from the name to, which must not exist.
DosError SysRename(const char* from, const char* to);
// Watches the file open as h for another opening of it for writing, where
// the platform can tell for certain that none came (the host, on a local file
// system: a lease, which every opening through this system's kernel breaks,
// a node's and a file server's alike): a copy of the file then needs no
// compare with the file as it is afterwards. h is open for reading only from
// then on. False where nothing is watched (then SysWatchState says Opened).
bool SysWatchOpenings(Handle h);
enum class SysWatch : std::uint8_t {
  Quiet,    // no opening for writing since the watch began
  Waiting,  // one came during SysHoldOpenings; it still waits: the file is as it was
  Opened,   // one came and was let through, or nothing is watched
};
SysWatch SysWatchState();
// From now an opening for writing waits for SysEndWatch, rather than being
// let through at once: for a step that is short and waits for no node.
void SysHoldOpenings();
// Lets any waiting opening through; nothing is watched any more.
void SysEndWatch();

// The name under which SysReplace keeps the old file while the new one moves
// in, zero-terminated in out; false where the replace needs no such name.
bool SysAsideName(const char* to, char* out, std::uint16_t cap);
// Has the file to kept under its aside name (SysAsideName), so that its
// bytes can still be read under it once SysReplace has put another file in
// to's place: where a replacement cannot keep a handle of the old file open.
// Windows gives the file the aside name as a second name at once; DOS, whose
// SysReplace renames the old file aside itself, has the next SysReplace
// leave it there instead of removing it. IllegalFunction where the platform
// keeps no aside (the host keeps the old file open).
DosError SysKeepAside(const char* to);
// Whether the names a and b lead to one file, as a second name that
// SysKeepAside gave it does; false where either leads nowhere.
bool SysSameFile(const char* a, const char* b);
// Forces the directory entry of name (that it exists, its size) to the disk,
// where closing the file does not do it already.
DosError SysSyncDir(const char* name);
// Gives the file open as h the permission bits and, where allowed, the owner
// of the file named model.
DosError SysCopyAccess(const char* model, Handle h);

// Facts about a name, without opening it.
struct SysFileFacts {
  bool exists;
  bool directory;
  // A regular file, after following symbolic links: what a data file must be.
  bool regular;
  std::int64_t size;
  // A directory in which this process may make no file, where the platform
  // can tell (the host); DOS cannot.
  bool unwritable;
};
DosError SysStat(const char* name, SysFileFacts* facts);
// What lies at name, following no symbolic link or other redirection at
// any part of it below the drive's root: nothing (a directory on the way
// missing too), a plain file (a regular file, with no other name, reached
// through no link), or something else, which a removal must leave alone.
enum class SysEntry : std::uint8_t { Missing, PlainFile, Other };
DosError SysEntryAt(const char* name, SysEntry* entry);
// A run of the system's administrator (root on the host) follows a symbolic
// link on the way to a name that it writes, makes or removes, from the
// drive's root down, only when the administrator owns the link or the link's
// owner owns what it points to; and it writes through a file of several
// names only when that file's owner owns the directory that holds it. A user
// who may write the tree could otherwise lead the run's writes to any file of
// the system. SysCheckWay says whether the run may write through name: None,
// or LinkRefused with refusal filled in. Always None for a process that is
// not the administrator, and where the platform's run needs no such rule
// (DOS, Windows). Where found is given and the way was walked to a regular
// file, *found is what SysStat would say of it; found->exists false says
// nothing (nothing there, or no walk made).
inline constexpr std::uint16_t kSysLinkNameBytes = 128;
inline constexpr std::uint16_t kSysOwnerBytes = 33;
struct SysLinkRefusal {
  bool hard;                          // a file of several names, not a symbolic link
  char link[kSysLinkNameBytes];       // the link's name: a DOS name on a drive, else the host's
  char owner[kSysOwnerBytes];         // who owns the link; for a hard link, its directory
  char target_owner[kSysOwnerBytes];  // who owns what it points to
};
DosError SysCheckWay(const char* name, SysLinkRefusal* refusal, SysFileFacts* found = nullptr);
// Tries whether a file can be made as name without giving any file that
// name, where the platform can (an unnamed file in name's directory, gone
// again at once): *tried is then true, and the result is the error that a
// create there would meet. *tried is false where the platform cannot try so.
DosError SysTryCreate(const char* name, bool* tried);
// Whether the directories that hold a and b lie on one disk; for b, the
// directory of the file that SysReplace would replace.
DosError SysSameDisk(const char* a, const char* b, bool* same);
// Free bytes on the disk that holds name's directory, capped at 2^31 - 1.
DosError SysFreeSpace(const char* name, std::int32_t* bytes);

// One directory entry that a search matched.
struct SysFound {
  char name[13];  // zero-terminated, at most 12 bytes
  std::uint32_t size;
  std::uint16_t date;  // DOS packed date
  std::uint16_t time;  // DOS packed time
};
// Find-first over normal files only; FileNotFound when nothing matches.
DosError SysFindFirst(const char* pattern, SysFound* found);
// Find-next of the last find-first; FileNotFound when there is no more.
DosError SysFindNext(SysFound* found);

// The current drive, 0 for A.
std::uint8_t SysCurrentDrive();
// The current directory of the current drive, below its root and starting
// with '\' ("\" for the root), zero-terminated in out.
DosError SysCurrentDir(char* out, std::uint16_t cap);

// Writes bytes to standard output: on DOS as they are; on the host and on
// Windows as platform/hostconsole.h says.
DosError SysConsoleWrite(const std::uint8_t* bytes, std::uint16_t len);
// Writes bytes meant for the operator beside the output: standard error on
// the host, the console on DOS.
void SysNotice(const std::uint8_t* bytes, std::uint16_t len);
// Whether standard input and standard output are both the console.
bool SysConsoleInteractive();
// Whether an error waits for a key before the program ends: on a console of
// DOS or Windows; on the host only when AREAROLL_WAIT_KEY=1 asks for it.
bool SysWaitsForKey();
// Discards keys typed ahead, then waits for one key without echo.
void SysReadKey();

// The low word of a tick count that runs at 18.2 ticks a second.
std::uint16_t SysTicks();
// Lets the machine rest briefly inside a busy wait.
void SysIdle();

// Copies the value of environment variable name into out (zero-terminated,
// cut to cap - 1 bytes); false when it is not set.
bool SysGetEnv(const char* name, char* out, std::uint16_t cap);

// Whether the operator or the system asked the run to stop (SIGTERM).
bool SysStopRequested();

// Where the platform can say more of a failure of error in step on file than
// DOS's error text (the host path, the call that failed, the system's own
// message): the line for standard error, with its line end, written to out
// and cut to its size; returns its length. It describes the backend's last
// call that failed with error, so it is taken at once, when the failure is
// made. Nothing (0) on DOS.
std::size_t SysFailureDetail(DosError error, std::string_view step, std::string_view file, std::span<char> out);

// Ends the process.
[[noreturn]] void SysExit(std::uint8_t code);

}  // namespace dos
