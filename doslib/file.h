// File routines for files that other nodes of the BBS share.
//
// Opens share (deny-none), record writes lock their bytes, and conflicts with
// other nodes are waited out with RetryPause, up to the wait bound. A wait
// that outlasts it, a stop request met while waiting and a critical error
// are returned like any other error; no caller passes them over (IsFinal).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/doserror.h"
#include "platform/failure.h"
#include "platform/sys.h"

namespace dos {

// The errors that end the run wherever they are met: a critical error, a
// conflict waited out past the wait bound, a stop request.
constexpr bool IsFinal(DosError e) {
  return IsCritical(e) || e == DosError::WaitGivenUp || e == DosError::Stopped;
}

// The failure of error, met in step on file, with the host's detail of the
// call that failed, taken now. An IsFinal error that a routine here met is
// named by that routine's step and file ("writing a record of"), as DOS
// names the call that met a critical error.
Failure FailureOf(DosError error, const char* step, std::string_view file = {});

// The failure of an IsFinal error that a routine here met, named as that
// routine named it; none for any other error, which the caller may pass over.
Failure FinalFailure(DosError error);

// Makes *first the failure of error in step on file (FailureOf), unless
// error is None or *first holds a failure already: the first failure of
// many steps, which go on or stop as they must.
void KeepFirst(Failure* first, DosError error, const char* step, std::string_view file = {});

// While on (the undo of a run), a stop request no longer cuts a wait short:
// the undo must finish.
void FileWaitPastStop(bool on);

// Read/write, deny-none, not inherited: the mode of every open of a data file.
inline constexpr std::uint8_t ShareMode = 194;
// Read-only, deny-none, not inherited: for files that are only read.
inline constexpr std::uint8_t ReadShareMode = 192;

// The result of a read or write: its error, and the bytes it moved.
struct IoResult {
  DosError error;
  std::uint32_t bytes;
};

// Opens name with mode, creating it empty when it is missing and mode allows
// writing; *created tells which. Returns -1 when it cannot; FileLastError()
// then tells why.
Handle FileOpen(std::string_view name, std::uint8_t mode, bool* created = nullptr);
// The reason of the last FileOpen that returned -1.
DosError FileLastError();
// Creates name, which must not exist; -1 and FileLastError() when it cannot.
Handle FileCreateNew(std::string_view name);
DosError FileClose(Handle h);
// Makes sure that a file named name exists, creating it empty when it is
// missing; *created tells which. What exists already is left as it is.
DosError FileEnsure(std::string_view name, bool* created);

// The size of the file in bytes; leaves the file pointer at the end.
DosError FileSize(Handle h, std::int32_t* size);
// Reads buffer.size() bytes from pos into buffer; bytes past what was read
// keep their value.
IoResult FileReadAt(Handle h, std::int32_t pos, std::span<std::uint8_t> buffer);
// Reads buffer.size() bytes at the file pointer, which moves past them.
IoResult FileRead(Handle h, std::span<std::uint8_t> buffer);
// Writes data at the file pointer. A short write is DiskFull.
DosError FileWrite(Handle h, std::span<const std::uint8_t> data);
// Writes data at the end of the file. A short write is DiskFull.
DosError FileAppend(Handle h, std::span<const std::uint8_t> data);
// Writes reclen bytes of record as record number recno (from 1), under a lock
// on its bytes.
DosError FilePutRecord(Handle h, std::uint16_t recno, std::uint16_t reclen,
                       const std::uint8_t* record);
// Writes records, whole records of reclen bytes, as record numbers recno
// on, under one lock on their bytes and in one write.
DosError FilePutRecords(Handle h, std::uint16_t recno, std::uint16_t reclen,
                        std::span<const std::uint8_t> records);
// Writes data at pos, without a lock.
DosError FileWriteAt(Handle h, std::int32_t pos, std::span<const std::uint8_t> data);
// The run lock: locks length bytes at offset, waiting, with a notice, while
// another run holds them. RunWaitGivenUp once the wait bound has passed;
// LockUnsupported where the file system has no locks.
DosError FileLockRun(Handle h, std::uint32_t offset, std::uint32_t length);
DosError FileUnlock(Handle h, std::uint32_t offset, std::uint32_t length);
// Locks length bytes at offset once, without waiting: a conflict when
// another run holds them.
DosError FileTryLock(Handle h, std::uint32_t offset, std::uint32_t length);
// Cuts or extends the file to size bytes; a file of that size is left as it
// is, with no call to change it. The file pointer is left anywhere.
DosError FileTruncate(Handle h, std::int32_t size);
DosError FileSync(Handle h);
DosError FileDelete(std::string_view name);
// Forces name's directory entry to the disk.
DosError FileSyncDir(std::string_view name);
// Gives the file from the name to, which must not exist.
DosError FileRename(std::string_view from, std::string_view to);
// Facts about a file of any attributes, by name; not existing is no error.
DosError FileStat(std::string_view name, SysFileFacts* facts);
// What lies at name, following no link (SysEntryAt).
DosError FileEntryAt(std::string_view name, SysEntry* entry);
// Whether a run may write through name, by the platform's rule for links
// (SysCheckWay): LinkRefused, with refusal filled in, when not; found as
// SysCheckWay fills it.
DosError FileCheckWay(std::string_view name, SysLinkRefusal* refusal, SysFileFacts* found = nullptr);
// Puts the file from in the place of the file to (which may exist), keeping a
// file named to, or a recoverable copy of it, at every moment.
// With kept_aside, the old file is also kept under its aside name
// (SysKeepAside) where the platform keeps one: a second name on Windows, its
// only name on DOS. *kept_aside tells whether it is.
DosError FileReplace(std::string_view from, std::string_view to, bool* kept_aside = nullptr);
// Gives the file open as h the access rights of the file named model.
DosError FileCopyAccess(std::string_view model, Handle h);
// Whether the directories of a and b lie on one disk.
DosError FileSameDisk(std::string_view a, std::string_view b, bool* same);
// Free bytes on the disk of name's directory, at most 2^31 - 1.
DosError FileFreeSpace(std::string_view name, std::int32_t* bytes);

// The 18-byte record that FileFind fills.
struct FindInfo {
  static constexpr std::uint16_t kNameOffset = 0;
  static constexpr std::uint16_t kNameSize = 12;
  static constexpr std::uint16_t kSizeOffset = 12;
  static constexpr std::uint16_t kDateOffset = 16;
  static constexpr std::uint16_t kBytes = 18;
  std::uint8_t bytes[kBytes];
};
// A non-empty pattern starts a search over normal files, an empty one goes on
// with the last. 0 for no match; otherwise time + date + 1 (mod 65536), and 1
// where that is 0.
std::uint16_t FileFind(std::string_view pattern, FindInfo& info);

// Why the last FileFind returned 0: FileNotFound or PathNotFound when
// nothing matched, BadName for a name DOS cannot take, another error when
// the search itself failed.
DosError FileFindError();

// The current drive, 0 for A.
std::uint8_t CurrentDrive();

}  // namespace dos
