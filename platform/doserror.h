// DOS error results, shared by every backend, and their texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace dos {

// What a file or console service can report. Each backend maps its own
// errors (DOS error codes, errno values) onto these in one place, so that the
// policy in file.cpp (what is waited out, what ends the run) is the same on
// every platform.
enum class DosError : std::uint8_t {
  None = 0,
  FileNotFound,      // DOS 2
  PathNotFound,      // DOS 3
  TooManyOpenFiles,  // DOS 4
  SharingConflict,   // DOS 5 on a file another node holds: waited out
  AccessDenied,      // DOS 5 on a read-only file, host EACCES/EPERM: final
  InvalidHandle,     // DOS 6
  BadName,           // a name DOS could not open: empty, wildcards, too long
  LockViolation,     // DOS 33: another node holds a lock on the bytes
  LockUnsupported,   // no file-sharing support for region locks
  DiskFull,          // a short write, ENOSPC
  NotSameDevice,     // DOS 17
  FileExists,        // DOS 80
  WaitGivenUp,       // a conflict outlasted the wait bound
  Stopped,           // the run was told to stop (SIGTERM)
  RunWaitGivenUp,    // another run held the run lock past the wait bound
  RunMayBeGoing,     // a cut-off run's record, and no run lock to tell
  ChangedSinceRun,   // a cut-off run cannot be repaired: the BBS moved on
  MovedOnSinceRun,   // the last run cannot be taken back: the BBS moved on
  RunRecordUnfit,    // a run record that does not fit the format or the files
  IllegalFunction,   // any other refusal
  NotRegularFile,    // a data file's name is a directory, device, pipe or dangling link
  LinkRefused,       // a link on the way that a run as root does not follow (SysCheckWay)
  // Critical errors: DOS would ask abort, retry or fail; here they end the run.
  DiskNotReady,
  WriteProtected,
  MediaUnknown,
  UnitUnknown,
  WriteFault,
  DeviceTimeout,
  OutOfPaper,
  DeviceIo,
  // Not DOS's to ask about, but it ends the run as they do, wherever met.
  InsufficientMemory,  // DOS 8; the host's heap is exhausted
};

// True for the errors that end the run at once, whatever routine met them.
constexpr bool IsCritical(DosError e) {
  return e >= DosError::DiskNotReady;
}

// True for a conflict with another node that is worth waiting out.
constexpr bool IsConflict(DosError e) {
  return e == DosError::SharingConflict || e == DosError::LockViolation;
}

// The text that the error report shows for e. NotRegularFile's follows the
// file's name: "<file> is not a regular file".
std::string_view ErrorText(DosError e);

}  // namespace dos
