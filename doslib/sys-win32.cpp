// doslib/sys.h over Win32: Windows' own drives and current directory, names
// in UTF-8 turned into UTF-16 for the W functions, handles that index a table
// of Win32 handles, region locks that are LockFileEx locks.
#include "doslib/sys-win32.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "doslib/dospattern.h"
#include "doslib/faults.h"
#include "doslib/sys.h"

namespace dos {

namespace {

// ---------------------------------------------------------------------------
// The call table and its faults.

BOOL WINAPI LockRegion(HANDLE h, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
  return ::LockFileEx(h, flags, reserved, low, high, at);
}
BOOL WINAPI UnlockRegion(HANDLE h, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
  return ::UnlockFileEx(h, reserved, low, high, at);
}

constexpr Win32Calls kWindowsCalls = {
    ::CreateFileW,      ::CloseHandle,  ::ReadFile,    ::WriteFile,   ::SetFilePointerEx,
    ::SetEndOfFile,     ::FlushFileBuffers, LockRegion, UnlockRegion, ::DeleteFileW,
    ::MoveFileExW,      ::GetDiskFreeSpaceExW, ::SetFileInformationByHandle,
};
Win32Calls g_calls = kWindowsCalls;

FaultTable<static_cast<std::size_t>(Win32Call::kCount)> g_faults;

// True, with the last error set, when an injected fault takes this call.
bool Faulted(Win32Call which) {
  int code = 0;
  if (!g_faults.Take(static_cast<std::size_t>(which), &code)) return false;
  ::SetLastError(static_cast<DWORD>(code));
  return true;
}

// Makes one call through the table, after its injected fault; failed is
// what the function returns when it fails.
template <class R, class Fn, class... Args>
R Call(Win32Call which, R failed, Fn fn, Args... args) {
  if (Faulted(which)) return failed;
  return fn(args...);
}

// ---------------------------------------------------------------------------
// Names: UTF-8 in the core, UTF-16 for Windows.

bool Widen(std::string_view s, std::wstring* out) {
  out->clear();
  if (s.empty()) return true;
  int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<std::size_t>(n));
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), out->data(), n);
  return true;
}

std::string Narrow(std::wstring_view s) {
  if (s.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The full path of the directory that holds name, with its trailing
// backslash ("C:\" for a name in the root).
bool DirectoryOf(const std::wstring& name, std::wstring* dir) {
  wchar_t full[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameW(name.c_str(), MAX_PATH * 2, full, nullptr);
  if (n == 0 || n >= MAX_PATH * 2) return false;
  std::wstring path(full, n);
  std::size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return false;
  *dir = path.substr(0, cut + 1);
  return true;
}

// ---------------------------------------------------------------------------
// Handles: DOS-like small numbers for the Win32 handles of open files, with
// the full path each was opened under.

constexpr Handle kFirstHandle = 5;  // 0 to 4 are DOS's standard handles
constexpr int kSlots = 64;

struct Slot {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::wstring path;
};
Slot g_slots[kSlots];

Slot* SlotOf(Handle h) {
  int i = h - kFirstHandle;
  if (i < 0 || i >= kSlots || g_slots[i].handle == INVALID_HANDLE_VALUE) return nullptr;
  return &g_slots[i];
}

HANDLE Win32Handle(Handle h) {
  Slot* slot = SlotOf(h);
  return slot == nullptr ? INVALID_HANDLE_VALUE : slot->handle;
}

// The path that h was opened under, for the detail of an error; null when
// it is not open.
const wchar_t* PathOf(Handle h) {
  Slot* slot = SlotOf(h);
  return slot == nullptr ? nullptr : slot->path.c_str();
}

constexpr std::uint8_t kAccessMask = 0x07;
constexpr std::uint8_t kShareShift = 4;
constexpr std::uint8_t kShareMask = 0x07;
constexpr std::uint8_t kNotInherited = 0x80;
constexpr std::uint8_t kReadAccess = 0;
constexpr std::uint8_t kWriteAccess = 1;
constexpr std::uint8_t kReadWriteAccess = 2;

// The sharing of DOS's sharing modes: compatibility (0) and deny-none (4)
// let other nodes read and write; deny-all (1), deny-write (2) and
// deny-read (3) take away what they say. Nobody may delete or rename a file
// that a node holds open.
DWORD ShareOf(std::uint8_t mode) {
  switch ((mode >> kShareShift) & kShareMask) {
    case 1: return 0;
    case 2: return FILE_SHARE_READ;
    case 3: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
}

bool ReadOnlyAttribute(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
}

DosError OpenName(const char* name, DWORD access, DWORD share, DWORD disposition, bool inherited,
                  Handle* out) {
  std::wstring wide;
  if (!Widen(name, &wide) || wide.empty()) return DosError::BadName;
  int free_slot = -1;
  for (int i = 0; i < kSlots && free_slot < 0; ++i) {
    if (g_slots[i].handle == INVALID_HANDLE_VALUE) free_slot = i;
  }
  if (free_slot < 0) return DosError::TooManyOpenFiles;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, inherited ? TRUE : FALSE};
  HANDLE h = Call(Win32Call::CreateFile, INVALID_HANDLE_VALUE, g_calls.create_file, wide.c_str(), access, share,
                  &inherit, disposition, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), static_cast<HANDLE>(nullptr));
  if (h == INVALID_HANDLE_VALUE) return ErrorFromWin32(::GetLastError(), Win32Context::Open, wide.c_str());
  // Windows refuses to open a read-only file for writing, but Wine running
  // as root does not: the attribute decides, as on DOS.
  if ((access & GENERIC_WRITE) != 0 && ReadOnlyAttribute(h)) {
    g_calls.close_handle(h);
    return DosError::AccessDenied;
  }
  wchar_t full[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameW(wide.c_str(), MAX_PATH * 2, full, nullptr);
  g_slots[free_slot].handle = h;
  g_slots[free_slot].path = n > 0 && n < MAX_PATH * 2 ? std::wstring(full, n) : wide;
  *out = static_cast<Handle>(kFirstHandle + free_slot);
  return DosError::None;
}

// ---------------------------------------------------------------------------
// Errors.

constexpr DWORD kDeniedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY;

// ERROR_ACCESS_DENIED on a name. A read-only file or a directory is refused
// at once, as DOS refuses them. A file whose attributes cannot be read
// either is pending deletion: another process deleted it while it still
// holds it open, and the name comes free once that process closes it, so it
// is waited out. Anything else is the file's security denying this user,
// which waiting does not change.
DosError NameDenied(const wchar_t* name) {
  if (name == nullptr) return DosError::AccessDenied;
  DWORD attributes = ::GetFileAttributesW(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD why = ::GetLastError();
    if (why == ERROR_ACCESS_DENIED || why == ERROR_SHARING_VIOLATION || why == ERROR_DELETE_PENDING) {
      return DosError::SharingConflict;
    }
    return DosError::AccessDenied;
  }
  return DosError::AccessDenied;
}

// ERROR_ACCESS_DENIED when USERMSGS is replaced. A directory or a read-only
// file under the name cannot be replaced, as on the host. Otherwise another
// node holds the file open: Windows does not replace a file that is open
// without FILE_SHARE_DELETE, and Wine none that is open at all. That is a
// conflict with a node, waited out.
DosError ReplaceDenied(const wchar_t* to) {
  DWORD attributes = to == nullptr ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(to);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kDeniedAttributes) != 0) {
    return DosError::FileExists;
  }
  return DosError::SharingConflict;
}

// ---------------------------------------------------------------------------
// The detail of an error, for the operator: what Windows itself said, and of
// which file. The undo after an error makes calls of its own that may fail
// too: the last few are kept, not only the last one.

constexpr std::size_t kKeptDetails = 8;

struct Detail {
  DosError error;
  DWORD code;
  std::wstring name;
};
std::vector<Detail> g_details;  // oldest first

void KeepDetail(DosError error, DWORD code, const wchar_t* name) {
  if (g_details.size() == kKeptDetails) g_details.erase(g_details.begin());
  g_details.push_back({error, code, name == nullptr ? std::wstring() : std::wstring(name)});
}

// ---------------------------------------------------------------------------
// Searches.

std::vector<SysFound> g_matches;
std::size_t g_next_match = 0;

constexpr DWORD kNotNormal = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_DEVICE;

// DOS dates run from 1980 to 2107.
constexpr WORD kFirstDosYear = 1980;
constexpr std::uint16_t kFirstDosDate = (1u << 5) | 1u;  // 1980-01-01
constexpr std::uint16_t kLastDosDate = (127u << 9) | (12u << 5) | 31u;  // 2107-12-31
constexpr std::uint16_t kLastDosTime = (23u << 11) | (59u << 5) | 29u;  // 23:59:58

SysFound FoundFrom(const WIN32_FIND_DATAW& entry) {
  SysFound f{};
  std::string name = Narrow(entry.cFileName);
  std::size_t n = std::min<std::size_t>(name.size(), sizeof f.name - 1);
  std::memcpy(f.name, name.data(), n);
  f.name[n] = '\0';
  f.size = entry.nFileSizeHigh != 0 ? UINT32_MAX : entry.nFileSizeLow;
  FILETIME local{};
  SYSTEMTIME when{};
  WORD date = 0;
  WORD time = 0;
  if (::FileTimeToLocalFileTime(&entry.ftLastWriteTime, &local) && ::FileTimeToDosDateTime(&local, &date, &time)) {
    f.date = date;
    f.time = time;
  } else if (::FileTimeToSystemTime(&local, &when) && when.wYear >= kFirstDosYear) {
    f.date = kLastDosDate;
    f.time = kLastDosTime;
  } else {
    f.date = kFirstDosDate;
    f.time = 0;
  }
  return f;
}

// ---------------------------------------------------------------------------
// The console and the process.

HANDLE g_console_out = INVALID_HANDLE_VALUE;
DWORD g_saved_out_mode = 0;
bool g_out_mode_changed = false;

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && ::GetConsoleMode(h, &mode) != 0;
}

// Ctrl-C and Ctrl-Break do nothing, as on DOS. A closed console window, a
// logoff or a shutdown is the SIGHUP of Windows: Windows ends the process
// once the handler returns or its time is up, so the handler holds on and
// the run goes on for as long as Windows lets it. A run that Windows ends
// is left for the next run to repair.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

bool IsModifierKey(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

constexpr DWORD kMostFreeBytes = 0x7FFFFFFF;

}  // namespace

// ---------------------------------------------------------------------------
// sys-win32.h

DosError Win32StartUp(std::string* error) {
  // A missing disk or an unreadable sector is the call's error, never a box
  // on the screen: as DOS's critical errors, answered "fail".
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!g_out_mode_changed && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode)) {
    // The green of "Adding areas..." is an ANSI sequence; consoles before
    // Windows 10 refuse the mode and show the bytes as they are.
    if (::SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      g_saved_out_mode = mode;
      g_console_out = out;
      g_out_mode_changed = true;
    }
  }

  wchar_t cwd[MAX_PATH * 2];
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 2, cwd);
  if (n == 0 || n >= MAX_PATH * 2 || cwd[1] != L':') {
    if (error != nullptr) {
      *error = "The current directory " + Narrow(std::wstring_view(cwd, n < MAX_PATH * 2 ? n : 0)) +
               " is on no drive: run arearoll from a drive letter";
    }
    return DosError::PathNotFound;
  }
  return DosError::None;
}

std::string Win32CommandTail() {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return {};
  std::wstring tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += L' ';
    tail += argv[i];
  }
  ::LocalFree(argv);
  return Narrow(tail);
}

Win32Calls& Win32CallTable() { return g_calls; }

void Win32FailNth(Win32Call which, int nth, DWORD code, int times) {
  g_faults.FailNth(static_cast<std::size_t>(which), nth, static_cast<int>(code), times);
}

void Win32ResetFaults() {
  g_faults.Reset();
  g_calls = kWindowsCalls;
}

namespace {

DosError MapWin32(DWORD code, Win32Context context, const wchar_t* name) {
  using C = Win32Context;
  switch (code) {
    case ERROR_SUCCESS:
      return DosError::None;
    // Critical: DOS would have asked abort, retry or fail.
    case ERROR_NOT_READY:
      return DosError::DiskNotReady;
    case ERROR_WRITE_PROTECT:
      return DosError::WriteProtected;
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return DosError::UnitUnknown;
    case ERROR_NOT_DOS_DISK:
    case ERROR_UNRECOGNIZED_MEDIA:
    case ERROR_WRONG_DISK:
      return DosError::MediaUnknown;
    case ERROR_WRITE_FAULT:
      return DosError::WriteFault;
    case ERROR_SEM_TIMEOUT:
      return DosError::DeviceTimeout;
    case ERROR_OUT_OF_PAPER:
      return DosError::OutOfPaper;
    case ERROR_READ_FAULT:
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_NETNAME_DELETED:
    case ERROR_UNEXP_NET_ERR:
      return DosError::DeviceIo;
    default:
      break;
  }
  switch (context) {
    case C::Lock:
      // A range that another handle holds: waited out above. Anything else
      // means the locks do not work here, and the write goes ahead.
      if (code == ERROR_LOCK_VIOLATION) return DosError::LockViolation;
      if (code == ERROR_INVALID_HANDLE) return DosError::InvalidHandle;
      return DosError::LockUnsupported;
    case C::Replace:
      switch (code) {
        case ERROR_FILE_NOT_FOUND: return DosError::FileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE: return DosError::PathNotFound;
        case ERROR_NOT_SAME_DEVICE: return DosError::NotSameDevice;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return DosError::FileExists;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return DosError::SharingConflict;
        case ERROR_ACCESS_DENIED: return ReplaceDenied(name);
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return DosError::DiskFull;
        default: return DosError::IllegalFunction;
      }
    case C::Console:
      switch (code) {
        case ERROR_BROKEN_PIPE:  // the reader has gone: the output is dropped
        case ERROR_NO_DATA:
          return DosError::None;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return DosError::DiskFull;
        case ERROR_INVALID_HANDLE: return DosError::InvalidHandle;
        default: return DosError::IllegalFunction;
      }
    default:
      break;
  }
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NO_MORE_FILES: return DosError::FileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return DosError::PathNotFound;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: return DosError::BadName;
    case ERROR_TOO_MANY_OPEN_FILES: return DosError::TooManyOpenFiles;
    case ERROR_INVALID_HANDLE: return DosError::InvalidHandle;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return DosError::FileExists;
    case ERROR_NOT_SAME_DEVICE: return DosError::NotSameDevice;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return DosError::DiskFull;
    // Another node holds the file or the bytes: waited out.
    case ERROR_SHARING_VIOLATION:
    case ERROR_DELETE_PENDING: return DosError::SharingConflict;
    case ERROR_LOCK_VIOLATION: return DosError::LockViolation;
    case ERROR_ACCESS_DENIED:
      // On a handle: it was opened without the access. On a name: see NameDenied.
      return context == C::Handle ? DosError::AccessDenied : NameDenied(name);
    default: return DosError::IllegalFunction;
  }
}

}  // namespace

DosError ErrorFromWin32(DWORD code, Win32Context context, const wchar_t* name) {
  DosError e = MapWin32(code, context, name);
  if (e != DosError::None) KeepDetail(e, code, name);
  return e;
}

// ---------------------------------------------------------------------------
// sys.h

// DOS allows 63 bytes; Windows paths are longer, and the core's name
// buffers hold 255.
std::uint16_t SysNameLimit() { return 255; }

DosError SysOpen(const char* name, std::uint8_t mode, Handle* out) {
  DWORD access;
  switch (mode & kAccessMask) {
    case kReadAccess: access = GENERIC_READ; break;
    case kWriteAccess: access = GENERIC_WRITE; break;
    case kReadWriteAccess: access = GENERIC_READ | GENERIC_WRITE; break;
    default: return DosError::IllegalFunction;
  }
  return OpenName(name, access, ShareOf(mode), OPEN_EXISTING, (mode & kNotInherited) == 0, out);
}

DosError SysCreate(const char* name, Handle* out) {
  return OpenName(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, false, out);
}

DosError SysCreateNew(const char* name, Handle* out) {
  return OpenName(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW, false, out);
}

DosError SysClose(Handle h) {
  Slot* slot = SlotOf(h);
  if (slot == nullptr) return DosError::InvalidHandle;
  HANDLE native = slot->handle;
  std::wstring path = std::move(slot->path);
  slot->handle = INVALID_HANDLE_VALUE;
  slot->path.clear();
  // The handle is gone even when the call reports a failure.
  if (!Call(Win32Call::CloseHandle, FALSE, g_calls.close_handle, native)) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Handle, path.c_str());
  }
  return DosError::None;
}

DosError SysSeek(Handle h, std::int32_t offset, std::uint8_t method, std::int32_t* pos) {
  DWORD from;
  switch (method) {
    case 0: from = FILE_BEGIN; break;
    case 1: from = FILE_CURRENT; break;
    case 2: from = FILE_END; break;
    default: return DosError::IllegalFunction;
  }
  HANDLE native = Win32Handle(h);
  if (native == INVALID_HANDLE_VALUE) return DosError::InvalidHandle;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER at{};
  if (!Call(Win32Call::SetFilePointer, FALSE, g_calls.set_file_pointer, native, distance, &at, from)) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Handle, PathOf(h));
  }
  if (at.QuadPart > INT32_MAX) return DosError::IllegalFunction;
  *pos = static_cast<std::int32_t>(at.QuadPart);
  return DosError::None;
}

DosError SysRead(Handle h, std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) {
  *done = 0;
  HANDLE native = Win32Handle(h);
  if (native == INVALID_HANDLE_VALUE) return DosError::InvalidHandle;
  DWORD moved = 0;
  if (!Call(Win32Call::ReadFile, FALSE, g_calls.read_file, native, static_cast<LPVOID>(buf), len, &moved,
            static_cast<LPOVERLAPPED>(nullptr))) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Handle, PathOf(h));
  }
  *done = moved;
  return DosError::None;
}

DosError SysWrite(Handle h, const std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) {
  *done = 0;
  HANDLE native = Win32Handle(h);
  if (native == INVALID_HANDLE_VALUE) return DosError::InvalidHandle;
  DWORD moved = 0;
  if (!Call(Win32Call::WriteFile, FALSE, g_calls.write_file, native, static_cast<LPCVOID>(buf), len, &moved,
            static_cast<LPOVERLAPPED>(nullptr))) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Handle, PathOf(h));
  }
  *done = moved;
  return DosError::None;
}

DosError SysTruncate(Handle h, std::int32_t size) {
  HANDLE native = Win32Handle(h);
  if (native == INVALID_HANDLE_VALUE) return DosError::InvalidHandle;
  if (size < 0) return DosError::IllegalFunction;
  // SetEndOfFile cuts at the file pointer; the pointer is put back after, as
  // ftruncate leaves it on the host.
  LARGE_INTEGER none{};
  LARGE_INTEGER saved{};
  LARGE_INTEGER at{};
  at.QuadPart = size;
  if (!Call(Win32Call::SetFilePointer, FALSE, g_calls.set_file_pointer, native, none, &saved,
            static_cast<DWORD>(FILE_CURRENT)) ||
      !Call(Win32Call::SetFilePointer, FALSE, g_calls.set_file_pointer, native, at, static_cast<PLARGE_INTEGER>(nullptr),
            static_cast<DWORD>(FILE_BEGIN)) ||
      !Call(Win32Call::SetEndOfFile, FALSE, g_calls.set_end_of_file, native)) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Handle, PathOf(h));
  }
  g_calls.set_file_pointer(native, saved, nullptr, FILE_BEGIN);
  return DosError::None;
}

DosError SysSync(Handle h) {
  HANDLE native = Win32Handle(h);
  if (native == INVALID_HANDLE_VALUE) return DosError::InvalidHandle;
  if (!Call(Win32Call::FlushFileBuffers, FALSE, g_calls.flush_file_buffers, native)) {
    DWORD code = ::GetLastError();
    // A device that cannot be flushed holds no data to lose.
    if (code == ERROR_INVALID_FUNCTION) return DosError::None;
    return ErrorFromWin32(code, Win32Context::Handle, PathOf(h));
  }
  return DosError::None;
}

DosError SysLock(Handle h, std::uint32_t offset, std::uint32_t length, bool lock) {
  HANDLE native = Win32Handle(h);
  if (native == INVALID_HANDLE_VALUE) return DosError::InvalidHandle;
  // Windows refuses a range of no bytes; DOS locks nothing.
  if (length == 0) return DosError::None;
  OVERLAPPED at{};
  at.Offset = offset;
  BOOL ok = lock ? Call(Win32Call::LockFile, FALSE, g_calls.lock_file, native,
                        static_cast<DWORD>(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY), DWORD{0}, length,
                        DWORD{0}, &at)
                 : Call(Win32Call::UnlockFile, FALSE, g_calls.unlock_file, native, DWORD{0}, length, DWORD{0}, &at);
  if (!ok) return ErrorFromWin32(::GetLastError(), Win32Context::Lock);
  return DosError::None;
}

namespace {

// Closes the handles of this process that are open on the file full names;
// false when there are none.
bool CloseOwnHandles(const std::wstring& name) {
  wchar_t full[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameW(name.c_str(), MAX_PATH * 2, full, nullptr);
  if (n == 0 || n >= MAX_PATH * 2) return false;
  bool closed = false;
  for (Slot& slot : g_slots) {
    if (slot.handle == INVALID_HANDLE_VALUE ||
        ::CompareStringOrdinal(slot.path.c_str(), static_cast<int>(slot.path.size()), full, static_cast<int>(n),
                               TRUE) != CSTR_EQUAL) {
      continue;
    }
    g_calls.close_handle(slot.handle);
    slot.handle = INVALID_HANDLE_VALUE;
    slot.path.clear();
    closed = true;
  }
  return closed;
}

}  // namespace

DosError SysDelete(const char* name) {
  std::wstring wide;
  if (!Widen(name, &wide) || wide.empty()) return DosError::BadName;
  if (!Call(Win32Call::DeleteFile, FALSE, g_calls.delete_file, wide.c_str())) {
    DWORD code = ::GetLastError();
    // Windows keeps a file that is open from being deleted, even by the
    // process that holds it; POSIX and DOS without SHARE do not. A step
    // that ended the run with its file still open must not keep the undo
    // from removing that file: the handle goes, and the delete is tried again.
    bool retry = (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) && CloseOwnHandles(wide);
    if (!retry || !Call(Win32Call::DeleteFile, FALSE, g_calls.delete_file, wide.c_str())) {
      if (retry) code = ::GetLastError();
      return ErrorFromWin32(code, Win32Context::Delete, wide.c_str());
    }
  }
  return DosError::None;
}

DosError SysReplace(const char* from, const char* to) {
  std::wstring a, b;
  if (!Widen(from, &a) || !Widen(to, &b) || a.empty() || b.empty()) return DosError::BadName;
  // One step that keeps a file under the name to at every moment; written
  // through, so that the new directory entry is on the disk when it returns.
  if (!Call(Win32Call::MoveFile, FALSE, g_calls.move_file, a.c_str(), b.c_str(),
            static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Replace, b.c_str());
  }
  return DosError::None;
}

namespace {

// The security descriptor of a file, self-relative; empty when it cannot be read.
std::vector<std::uint8_t> SecurityOf(const wchar_t* name, SECURITY_INFORMATION parts) {
  DWORD need = 0;
  ::GetFileSecurityW(name, parts, nullptr, 0, &need);
  std::vector<std::uint8_t> descriptor(need);
  if (need == 0 || !::GetFileSecurityW(name, parts, descriptor.data(), need, &need)) descriptor.clear();
  return descriptor;
}

}  // namespace

DosError SysRename(const char* from, const char* to) {
  std::wstring a, b;
  if (!Widen(from, &a) || !Widen(to, &b) || a.empty() || b.empty()) return DosError::BadName;
  // Without MOVEFILE_REPLACE_EXISTING a file under the name to stays, and
  // the move fails.
  if (!Call(Win32Call::MoveFile, FALSE, g_calls.move_file, a.c_str(), b.c_str(),
            static_cast<DWORD>(MOVEFILE_WRITE_THROUGH))) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Replace, b.c_str());
  }
  return DosError::None;
}

// MoveFileExW replaces in one step: nothing is ever kept aside.
bool SysAsideName(const char*, char*, std::uint16_t) { return false; }

DosError SysSyncDir(const char* name) {
  std::wstring wide;
  if (!Widen(name, &wide) || wide.empty()) return DosError::BadName;
  std::wstring dir;
  if (!DirectoryOf(wide, &dir)) return DosError::PathNotFound;
  // NTFS logs a change of a directory itself, and the replace is written
  // through; a flush of the directory puts the rest on the disk where the
  // file system lets a directory be flushed, and where it does not, or
  // where the directory cannot be opened for it, its own log has to do.
  HANDLE h = Call(Win32Call::CreateFile, INVALID_HANDLE_VALUE, g_calls.create_file, dir.c_str(),
                  static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE),
                  static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE),
                  static_cast<LPSECURITY_ATTRIBUTES>(nullptr), static_cast<DWORD>(OPEN_EXISTING),
                  static_cast<DWORD>(FILE_FLAG_BACKUP_SEMANTICS), static_cast<HANDLE>(nullptr));
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    if (code == ERROR_ACCESS_DENIED) return DosError::None;
    return ErrorFromWin32(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code, Win32Context::Name);
  }
  DosError e = DosError::None;
  if (!Call(Win32Call::FlushFileBuffers, FALSE, g_calls.flush_file_buffers, h)) {
    DWORD code = ::GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_INVALID_FUNCTION && code != ERROR_INVALID_PARAMETER) {
      e = ErrorFromWin32(code, Win32Context::Handle);
    }
  }
  g_calls.close_handle(h);
  return e;
}

DosError SysCopyAccess(const char* model, Handle h) {
  Slot* slot = SlotOf(h);
  if (slot == nullptr) return DosError::InvalidHandle;
  std::wstring wide;
  if (!Widen(model, &wide) || wide.empty()) return DosError::BadName;
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Name, wide.c_str());
  }
  // The attributes a sysop may have given the file. Read-only is left out:
  // the run has just written the old file, so it is not read-only, and a
  // read-only new file could not be removed by the undo.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  basic.FileAttributes = (attributes & kKept) != 0 ? (attributes & kKept) : FILE_ATTRIBUTE_NORMAL;
  if (!Call(Win32Call::SetFileInformation, FALSE, g_calls.set_file_information, slot->handle, FileBasicInfo,
            static_cast<LPVOID>(&basic), static_cast<DWORD>(sizeof basic))) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Handle);
  }

  // The security descriptor, as it stands, where the program may set it:
  // the owner and group only with the privilege to give a file away, the
  // access list as the new file's owner. Where neither may be set, the new
  // file keeps what its directory gives it, as a file that a node creates.
  constexpr SECURITY_INFORMATION kAll =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  std::vector<std::uint8_t> descriptor = SecurityOf(wide.c_str(), kAll);
  // Nothing to set when the new file has it already; Wine, which makes up a
  // descriptor from the Unix mode, would change the mode on the way back.
  if (descriptor.empty() || descriptor == SecurityOf(slot->path.c_str(), kAll)) return DosError::None;
  if (!::SetFileSecurityW(slot->path.c_str(), kAll, descriptor.data())) {
    ::SetFileSecurityW(slot->path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data());
  }
  return DosError::None;
}

DosError SysStat(const char* name, SysFileFacts* facts) {
  *facts = {};
  std::wstring wide;
  if (!Widen(name, &wide) || wide.empty()) return DosError::None;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return DosError::None;
    return ErrorFromWin32(code, Win32Context::Name, wide.c_str());
  }
  facts->exists = true;
  facts->directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts->size = data.nFileSizeHigh != 0 || data.nFileSizeLow > INT32_MAX ? INT32_MAX
                                                                        : static_cast<std::int32_t>(data.nFileSizeLow);
  return DosError::None;
}

namespace {

// The directory of name, which must exist.
DosError ExistingDirectoryOf(const char* name, std::wstring* dir) {
  std::wstring wide;
  if (!Widen(name, &wide) || wide.empty()) return DosError::BadName;
  if (!DirectoryOf(wide, dir)) return DosError::PathNotFound;
  DWORD attributes = ::GetFileAttributesW(dir->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = ::GetLastError();
    return ErrorFromWin32(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code, Win32Context::Name);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return DosError::PathNotFound;
  return DosError::None;
}

// The serial number of the volume that holds the directory of name.
DosError VolumeOf(const char* name, DWORD* serial) {
  std::wstring dir;
  DosError e = ExistingDirectoryOf(name, &dir);
  if (e != DosError::None) return e;
  HANDLE h = ::CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ErrorFromWin32(::GetLastError(), Win32Context::Name, dir.c_str());
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = ::GetFileInformationByHandle(h, &info);
  DWORD code = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) return ErrorFromWin32(code, Win32Context::Name, dir.c_str());
  *serial = info.dwVolumeSerialNumber;
  return DosError::None;
}

}  // namespace

DosError SysSameDisk(const char* a, const char* b, bool* same) {
  *same = false;
  DWORD va = 0;
  DWORD vb = 0;
  DosError e = VolumeOf(a, &va);
  if (e == DosError::None) e = VolumeOf(b, &vb);
  if (e != DosError::None) return e;
  *same = va == vb;
  return DosError::None;
}

DosError SysFreeSpace(const char* name, std::int32_t* bytes) {
  *bytes = 0;
  std::wstring dir;
  DosError e = ExistingDirectoryOf(name, &dir);
  if (e != DosError::None) return e;
  ULARGE_INTEGER available{};
  if (!Call(Win32Call::DiskFreeSpace, FALSE, g_calls.disk_free_space, dir.c_str(), &available,
            static_cast<PULARGE_INTEGER>(nullptr), static_cast<PULARGE_INTEGER>(nullptr))) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Name, dir.c_str());
  }
  *bytes = available.QuadPart > kMostFreeBytes ? static_cast<std::int32_t>(kMostFreeBytes)
                                               : static_cast<std::int32_t>(available.QuadPart);
  return DosError::None;
}

DosError SysFindFirst(const char* pattern, SysFound* found) {
  g_matches.clear();
  g_next_match = 0;
  std::wstring wide;
  if (!Widen(pattern, &wide) || wide.empty()) return DosError::FileNotFound;
  std::size_t cut = wide.find_last_of(L"\\/:");
  std::wstring dir = cut == std::wstring::npos ? std::wstring() : wide.substr(0, cut + 1);
  std::wstring last = wide.substr(dir.size());
  if (last.empty() || last == L"." || last == L"..") return DosError::FileNotFound;
  std::string last_name = Narrow(last);
  bool wildcards = HasWildcards(last_name);

  // DOS's own rules decide a match, not Windows' (which also matches the
  // short names, and "*.*" differently): the directory is read whole.
  std::wstring search = wildcards ? dir + L"*" : wide;
  WIN32_FIND_DATAW entry{};
  HANDLE find = ::FindFirstFileExW(search.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return DosError::FileNotFound;
    return ErrorFromWin32(code, Win32Context::Name, search.c_str());
  }
  std::vector<std::pair<std::string, SysFound>> matches;
  do {
    if ((entry.dwFileAttributes & kNotNormal) != 0) continue;
    std::string name = Narrow(entry.cFileName);
    if (wildcards && !MatchesPattern(last_name, name)) continue;
    matches.emplace_back(name, FoundFrom(entry));
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  // Directory order differs between file systems; a sorted one is stable.
  std::sort(matches.begin(), matches.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& m : matches) g_matches.push_back(m.second);
  return SysFindNext(found);
}

DosError SysFindNext(SysFound* found) {
  if (g_next_match >= g_matches.size()) {
    g_matches.clear();
    g_next_match = 0;
    return DosError::FileNotFound;
  }
  *found = g_matches[g_next_match++];
  return DosError::None;
}

std::uint8_t SysCurrentDrive() {
  constexpr std::uint8_t kDriveC = 2;
  wchar_t cwd[MAX_PATH * 2];
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 2, cwd);
  if (n < 2 || n >= MAX_PATH * 2 || cwd[1] != L':') return kDriveC;
  wchar_t letter = cwd[0] >= L'a' && cwd[0] <= L'z' ? static_cast<wchar_t>(cwd[0] - L'a' + L'A') : cwd[0];
  if (letter < L'A' || letter > L'Z') return kDriveC;
  return static_cast<std::uint8_t>(letter - L'A');
}

namespace {

// Writes bytes to a standard handle: as text to a console, as they are to a
// file or a pipe.
DosError WriteStandard(DWORD which, Win32Call call, const std::uint8_t* bytes, std::uint16_t len) {
  HANDLE out = ::GetStdHandle(which);
  if (out == INVALID_HANDLE_VALUE || out == nullptr) return DosError::None;
  if (IsConsole(out)) {
    // The console shows UTF-16; the bytes are UTF-8, as every name is.
    std::wstring text;
    if (!Widen(std::string_view(reinterpret_cast<const char*>(bytes), len), &text)) {
      int n = ::MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes), len, nullptr, 0);
      text.resize(static_cast<std::size_t>(n > 0 ? n : 0));
      if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes), len, text.data(), n);
    }
    const wchar_t* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      DWORD moved = 0;
      if (!::WriteConsoleW(out, at, static_cast<DWORD>(left), &moved, nullptr) || moved == 0) {
        return ErrorFromWin32(::GetLastError(), Win32Context::Console);
      }
      at += moved;
      left -= moved;
    }
    return DosError::None;
  }
  std::size_t left = len;
  while (left > 0) {
    DWORD moved = 0;
    if (!Call(call, FALSE, g_calls.write_file, out, static_cast<LPCVOID>(bytes),
              static_cast<DWORD>(left), &moved, static_cast<LPOVERLAPPED>(nullptr))) {
      return ErrorFromWin32(::GetLastError(), Win32Context::Console);
    }
    if (moved == 0) return DosError::DiskFull;
    bytes += moved;
    left -= moved;
  }
  return DosError::None;
}

}  // namespace

DosError SysCurrentDir(char* out, std::uint16_t cap) {
  wchar_t cwd[MAX_PATH * 2];
  DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 2, cwd);
  if (n < 3 || n >= MAX_PATH * 2 || cwd[1] != L':') return DosError::PathNotFound;
  // "C:\" and "C:\A\B" alike: what follows the drive, starting with '\'.
  std::string below = Narrow(std::wstring_view(cwd + 2, n - 2));
  for (char& c : below) c = c == '/' ? '\\' : c;
  if (below.empty() || below.front() != '\\') below.insert(below.begin(), '\\');
  if (below.size() > 1 && below.back() == '\\') below.pop_back();
  if (cap < below.size() + 1u) return DosError::BadName;
  std::memcpy(out, below.c_str(), below.size() + 1u);
  return DosError::None;
}

DosError SysConsoleWrite(const std::uint8_t* bytes, std::uint16_t len) {
  return WriteStandard(STD_OUTPUT_HANDLE, Win32Call::ConsoleWrite, bytes, len);
}

// Standard error: a notice must not change what standard output shows.
void SysNotice(const std::uint8_t* bytes, std::uint16_t len) {
  WriteStandard(STD_ERROR_HANDLE, Win32Call::NoticeWrite, bytes, len);
}

bool SysConsoleInteractive() {
  return IsConsole(::GetStdHandle(STD_INPUT_HANDLE)) && IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE));
}

void SysReadKey() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (!::GetConsoleMode(in, &saved)) return;
  ::FlushConsoleInputBuffer(in);
  // Without processed input, Ctrl-C is a key like any other; without line
  // input and echo, the key is not shown.
  ::SetConsoleMode(in, 0);
  for (;;) {
    INPUT_RECORD record{};
    DWORD n = 0;
    if (!::ReadConsoleInputW(in, &record, 1, &n)) break;
    if (n == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !IsModifierKey(record.Event.KeyEvent.wVirtualKeyCode)) {
      break;
    }
  }
  ::SetConsoleMode(in, saved);
  // The release of the key, and whatever else came with it, goes too.
  ::FlushConsoleInputBuffer(in);
}

std::uint16_t SysTicks() {
  // 18.2 ticks a second: 182 ticks every 10 000 ms.
  return static_cast<std::uint16_t>(::GetTickCount64() * 182u / 10000u);
}

void SysIdle() { ::Sleep(1); }

bool SysGetEnv(const char* name, char* out, std::uint16_t cap) {
  std::wstring wide;
  if (!Widen(name, &wide)) return false;
  DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return false;
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  value.resize(n);
  if (cap == 0) return true;
  std::string text = Narrow(value);
  std::size_t cut = std::min<std::size_t>(text.size(), cap - 1u);
  std::memcpy(out, text.data(), cut);
  out[cut] = '\0';
  return true;
}

// Windows has no request to stop that a process could catch: a process
// that Windows ends is ended at once.
bool SysStopRequested() { return false; }

void SysReportDetail(DosError error, std::string_view, std::string_view) {
  // The newest detail of the error that ended the run, where a call met it.
  const Detail* detail = nullptr;
  for (auto it = g_details.rbegin(); it != g_details.rend() && detail == nullptr; ++it) {
    if (it->error == error) detail = &*it;
  }
  if (detail == nullptr) return;
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, detail->code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == L' ' || message.back() == L'.')) message.pop_back();
  std::string line = "arearoll: ";
  if (!detail->name.empty()) line += Narrow(detail->name) + ": ";
  line += (message.empty() ? std::string("error") : Narrow(message)) + " (Windows error " +
          std::to_string(detail->code) + ")\r\n";
  SysNotice(reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<std::uint16_t>(line.size()));
}

void SysExit(std::uint8_t code) {
  if (g_out_mode_changed) ::SetConsoleMode(g_console_out, g_saved_out_mode);
  ::ExitProcess(code);
}

}  // namespace dos
