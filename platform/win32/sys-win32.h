// Windows-only parts of the Win32 backend of platform/sys.h: start-up of the
// console and the process, the one map of Win32 errors, and the seam through
// which tests make calls fail.
#pragma once

#include <windows.h>

#include <string>

#include "platform/doserror.h"

namespace dos {

// Sets the process up for a run: no critical-error boxes (a missing disk is
// an error of the call, as DOS's "fail"), Ctrl-C and Ctrl-Break ignored, a
// closed console window waited out like SIGHUP on the host, and ANSI colours
// turned on where the console shows them. Fails, with *error saying why,
// when the current directory lies on no drive letter (a UNC path). May be
// called again.
DosError Win32StartUp(std::string* error);

// The command tail of the process: its arguments after the program's name,
// joined by single spaces, in UTF-8, the encoding of every name the backend
// takes.
std::string Win32CommandTail();

// The calls that the backend makes, for fault injection.
enum class Win32Call {
  CreateFile,
  CloseHandle,
  ReadFile,
  WriteFile,     // writes to files
  ConsoleWrite,  // writes to standard output that is no console
  NoticeWrite,   // writes to standard error that is no console
  SetFilePointer,
  SetEndOfFile,
  FlushFileBuffers,
  LockFile,
  UnlockFile,
  DeleteFile,
  MoveFile,
  CreateHardLink,
  DiskFreeSpace,
  SetFileInformation,
  kCount,
};

// The table through which the backend makes those calls, after the injected
// faults have had their turn. A test may replace an entry; the defaults are
// Windows' own functions.
struct Win32Calls {
  HANDLE(WINAPI* create_file)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  BOOL(WINAPI* close_handle)(HANDLE);
  BOOL(WINAPI* read_file)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* write_file)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* set_file_pointer)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD);
  BOOL(WINAPI* set_end_of_file)(HANDLE);
  BOOL(WINAPI* flush_file_buffers)(HANDLE);
  BOOL(WINAPI* lock_file)(HANDLE, DWORD, DWORD, DWORD, DWORD, LPOVERLAPPED);
  BOOL(WINAPI* unlock_file)(HANDLE, DWORD, DWORD, DWORD, LPOVERLAPPED);
  BOOL(WINAPI* delete_file)(LPCWSTR);
  BOOL(WINAPI* move_file)(LPCWSTR, LPCWSTR, DWORD);
  BOOL(WINAPI* create_hard_link)(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES);
  BOOL(WINAPI* disk_free_space)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
  BOOL(WINAPI* set_file_information)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
};
Win32Calls& Win32CallTable();

// Every call of the table goes through the seam (platform/seam.h), with the
// kinds above, its HANDLE or its name, and Win32 error codes as its errors.
//
// Makes calls of kind which fail with the Win32 error code: the nth one from
// now (1 = the next), and the times - 1 after it. times <= 0 fails every
// call from the nth on.
void Win32FailNth(Win32Call which, int nth, DWORD code, int times = 1);
// Clears every injected fault of the seam and puts Windows' functions back.
void Win32ResetFaults();
// The exit code of a process that the seam killed (SeamKillAtCall), as a
// shell shows a process that SIGKILL ended; arearoll itself never ends so.
inline constexpr UINT kWin32KilledExitCode = 137;

// What a failed call means, by the service that made it. The one place where
// Win32 error codes become DosErrors.
enum class Win32Context {
  Open,    // CreateFileW of an existing file, or of one to create
  Handle,  // a call on an open handle: read, write, seek, truncate, flush, close
  Lock,
  Delete,
  Replace,
  Name,    // looking at a name: attributes, volume, free space, find
  Console,
};
// name is the file the call was about (for ERROR_ACCESS_DENIED, which is
// told apart by its attributes); it may be null.
DosError ErrorFromWin32(DWORD code, Win32Context context, const wchar_t* name = nullptr);

}  // namespace dos
