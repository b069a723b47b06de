// The one map of Win32 errors onto DOS's, and the detail line of the error
// report: what Windows itself said, and of which file.
#include <algorithm>
#include <new>
#include <string>

#include "platform/win32/sys-win32-internal.h"
#include "platform/sys.h"

namespace dos {

using win32::Narrow;

namespace {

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
// which file. One slot, the last call that failed, which the failure made of
// its error takes at once, before anything else can fail.

struct Detail {
  DosError error = DosError::None;
  DWORD code = 0;
  std::wstring name;
};
Detail g_detail;

void KeepDetail(DosError error, DWORD code, const wchar_t* name) {
  g_detail = {error, code, name == nullptr ? std::wstring() : std::wstring(name)};
}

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
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return DosError::InsufficientMemory;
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

std::size_t SysFailureDetail(DosError error, std::string_view, std::string_view, std::span<char> out) try {
  // Only where a call met the error that the failure is of.
  const Detail& detail = g_detail;
  if (detail.error != error || error == DosError::None) return 0;
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                             nullptr, detail.code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n > 0 ? std::wstring(text, n) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == L' ' || message.back() == L'.')) message.pop_back();
  std::string line = "arearoll: ";
  if (!detail.name.empty()) line += Narrow(detail.name) + ": ";
  line += (message.empty() ? std::string("error") : Narrow(message)) + " (Windows error " +
          std::to_string(detail.code) + ")\r\n";
  const std::size_t length = std::min(line.size(), out.size());
  std::copy_n(line.begin(), length, out.begin());
  return length;
} catch (const std::bad_alloc&) {
  return 0;
}

}  // namespace dos
