// platform/sys.h over Win32: Windows' own drives and current directory, names
// in UTF-8 turned into UTF-16 for the W functions, handles that index a table
// of Win32 handles, region locks that are LockFileEx locks. The files
// sys-win32-*.cpp hold the rest: the seam of calls, the error map, searches
// and the console.
#include "platform/win32/sys-win32.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/sys-win32-internal.h"
#include "platform/sys.h"

namespace dos {

using win32::Call;
using win32::DirectoryOf;
using win32::Narrow;
using win32::Widen;

namespace {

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
  HANDLE h = Call(Win32Call::CreateFile, INVALID_HANDLE_VALUE, win32::Calls().create_file, wide.c_str(), access, share,
                  &inherit, disposition, static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), static_cast<HANDLE>(nullptr));
  if (h == INVALID_HANDLE_VALUE) return ErrorFromWin32(::GetLastError(), Win32Context::Open, wide.c_str());
  // A device (NUL, CON, a pipe) opens like a file: a data file must be one
  // on a disk.
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    win32::Calls().close_handle(h);
    return DosError::NotRegularFile;
  }
  // Windows refuses to open a read-only file for writing, but Wine running
  // as root does not: the attribute decides, as on DOS.
  if ((access & GENERIC_WRITE) != 0 && ReadOnlyAttribute(h)) {
    win32::Calls().close_handle(h);
    return DosError::AccessDenied;
  }
  wchar_t full[MAX_PATH * 2];
  DWORD n = ::GetFullPathNameW(wide.c_str(), MAX_PATH * 2, full, nullptr);
  g_slots[free_slot].handle = h;
  g_slots[free_slot].path = n > 0 && n < MAX_PATH * 2 ? std::wstring(full, n) : wide;
  *out = static_cast<Handle>(kFirstHandle + free_slot);
  return DosError::None;
}

constexpr DWORD kMostFreeBytes = 0x7FFFFFFF;

}  // namespace

// ---------------------------------------------------------------------------
// sys.h

// DOS allows 63 bytes; Windows paths are longer, and the core's name
// buffers hold 255.
std::uint16_t SysNameLimit() { return 255; }

DosError SysOpen(const char* name, std::uint8_t mode, Handle* out) try {
  DWORD access;
  switch (mode & kAccessMask) {
    case kReadAccess: access = GENERIC_READ; break;
    case kWriteAccess: access = GENERIC_WRITE; break;
    case kReadWriteAccess: access = GENERIC_READ | GENERIC_WRITE; break;
    default: return DosError::IllegalFunction;
  }
  return OpenName(name, access, ShareOf(mode), OPEN_EXISTING, (mode & kNotInherited) == 0, out);
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysCreate(const char* name, Handle* out) try {
  return OpenName(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS, false, out);
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysCreateNew(const char* name, Handle* out) try {
  return OpenName(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_NEW, false, out);
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysClose(Handle h) try {
  Slot* slot = SlotOf(h);
  if (slot == nullptr) return DosError::InvalidHandle;
  HANDLE native = slot->handle;
  std::wstring path = std::move(slot->path);
  slot->handle = INVALID_HANDLE_VALUE;
  slot->path.clear();
  // The handle is gone even when the call reports a failure.
  if (!Call(Win32Call::CloseHandle, FALSE, win32::Calls().close_handle, native)) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Handle, path.c_str());
  }
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysSeek(Handle h, std::int32_t offset, std::uint8_t method, std::int32_t* pos) try {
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
  if (!Call(Win32Call::SetFilePointer, FALSE, win32::Calls().set_file_pointer, native, distance, &at, from)) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Handle, PathOf(h));
  }
  if (at.QuadPart > INT32_MAX) return DosError::IllegalFunction;
  *pos = static_cast<std::int32_t>(at.QuadPart);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysRead(Handle h, std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) try {
  *done = 0;
  HANDLE native = Win32Handle(h);
  if (native == INVALID_HANDLE_VALUE) return DosError::InvalidHandle;
  DWORD moved = 0;
  if (!Call(Win32Call::ReadFile, FALSE, win32::Calls().read_file, native, static_cast<LPVOID>(buf), len, &moved,
            static_cast<LPOVERLAPPED>(nullptr))) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Handle, PathOf(h));
  }
  *done = moved;
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysWrite(Handle h, const std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) try {
  *done = 0;
  HANDLE native = Win32Handle(h);
  if (native == INVALID_HANDLE_VALUE) return DosError::InvalidHandle;
  DWORD moved = 0;
  if (!Call(Win32Call::WriteFile, FALSE, win32::Calls().write_file, native, static_cast<LPCVOID>(buf), len, &moved,
            static_cast<LPOVERLAPPED>(nullptr))) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Handle, PathOf(h));
  }
  *done = moved;
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysAppend(Handle h, const std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) try {
  *done = 0;
  HANDLE native = Win32Handle(h);
  if (native == INVALID_HANDLE_VALUE) return DosError::InvalidHandle;
  // An offset of all ones writes at the end of the file in one step, as a
  // handle opened for appending does; the file pointer then stands past the
  // bytes written.
  OVERLAPPED at_end{};
  at_end.Offset = 0xFFFFFFFF;
  at_end.OffsetHigh = 0xFFFFFFFF;
  DWORD moved = 0;
  if (!Call(Win32Call::WriteFile, FALSE, win32::Calls().write_file, native, static_cast<LPCVOID>(buf), len, &moved,
            &at_end)) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Handle, PathOf(h));
  }
  *done = moved;
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysTruncate(Handle h, std::int32_t size) try {
  HANDLE native = Win32Handle(h);
  if (native == INVALID_HANDLE_VALUE) return DosError::InvalidHandle;
  if (size < 0) return DosError::IllegalFunction;
  // SetEndOfFile cuts at the file pointer; the pointer is put back after, as
  // ftruncate leaves it on the host.
  LARGE_INTEGER none{};
  LARGE_INTEGER saved{};
  LARGE_INTEGER at{};
  at.QuadPart = size;
  if (!Call(Win32Call::SetFilePointer, FALSE, win32::Calls().set_file_pointer, native, none, &saved,
            static_cast<DWORD>(FILE_CURRENT)) ||
      !Call(Win32Call::SetFilePointer, FALSE, win32::Calls().set_file_pointer, native, at, static_cast<PLARGE_INTEGER>(nullptr),
            static_cast<DWORD>(FILE_BEGIN)) ||
      !Call(Win32Call::SetEndOfFile, FALSE, win32::Calls().set_end_of_file, native)) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Handle, PathOf(h));
  }
  win32::Calls().set_file_pointer(native, saved, nullptr, FILE_BEGIN);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysSync(Handle h) try {
  HANDLE native = Win32Handle(h);
  if (native == INVALID_HANDLE_VALUE) return DosError::InvalidHandle;
  if (!Call(Win32Call::FlushFileBuffers, FALSE, win32::Calls().flush_file_buffers, native)) {
    DWORD code = ::GetLastError();
    // A device that cannot be flushed holds no data to lose.
    if (code == ERROR_INVALID_FUNCTION) return DosError::None;
    return ErrorFromWin32(code, Win32Context::Handle, PathOf(h));
  }
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

// Windows has no flush of a part of a file that does not wait.
void SysStartSync(Handle, std::int32_t, std::int32_t) {}

DosError SysLock(Handle h, std::uint32_t offset, std::uint32_t length, bool lock) try {
  HANDLE native = Win32Handle(h);
  if (native == INVALID_HANDLE_VALUE) return DosError::InvalidHandle;
  // Windows refuses a range of no bytes; DOS locks nothing.
  if (length == 0) return DosError::None;
  OVERLAPPED at{};
  at.Offset = offset;
  BOOL ok = lock ? Call(Win32Call::LockFile, FALSE, win32::Calls().lock_file, native,
                        static_cast<DWORD>(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY), DWORD{0}, length,
                        DWORD{0}, &at)
                 : Call(Win32Call::UnlockFile, FALSE, win32::Calls().unlock_file, native, DWORD{0}, length, DWORD{0}, &at);
  if (!ok) return ErrorFromWin32(::GetLastError(), Win32Context::Lock);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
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
    win32::Calls().close_handle(slot.handle);
    slot.handle = INVALID_HANDLE_VALUE;
    slot.path.clear();
    closed = true;
  }
  return closed;
}

}  // namespace

DosError SysDelete(const char* name) try {
  std::wstring wide;
  if (!Widen(name, &wide) || wide.empty()) return DosError::BadName;
  if (!Call(Win32Call::DeleteFile, FALSE, win32::Calls().delete_file, wide.c_str())) {
    DWORD code = ::GetLastError();
    // Windows keeps a file that is open from being deleted, even by the
    // process that holds it; POSIX and DOS without SHARE do not. A step
    // that ended the run with its file still open must not keep the undo
    // from removing that file: the handle goes, and the delete is tried again.
    bool retry = (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) && CloseOwnHandles(wide);
    if (!retry || !Call(Win32Call::DeleteFile, FALSE, win32::Calls().delete_file, wide.c_str())) {
      if (retry) code = ::GetLastError();
      return ErrorFromWin32(code, Win32Context::Delete, wide.c_str());
    }
  }
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysReplace(const char* from, const char* to) try {
  std::wstring a, b;
  if (!Widen(from, &a) || !Widen(to, &b) || a.empty() || b.empty()) return DosError::BadName;
  // One step that keeps a file under the name to at every moment; written
  // through, so that the new directory entry is on the disk when it returns.
  if (!Call(Win32Call::MoveFile, FALSE, win32::Calls().move_file, a.c_str(), b.c_str(),
            static_cast<DWORD>(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Replace, b.c_str());
  }
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

// MoveFileExW does not replace a file that a handle without
// FILE_SHARE_DELETE holds open (under Wine, one that is open at all).
bool SysReplaceKeepsOpenFile() { return false; }

// Nothing tells this platform for certain that no node opened a file.
bool SysWatchOpenings(Handle) { return false; }
SysWatch SysWatchState() { return SysWatch::Opened; }
void SysHoldOpenings() {}
void SysEndWatch() {}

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

DosError SysRename(const char* from, const char* to) try {
  std::wstring a, b;
  if (!Widen(from, &a) || !Widen(to, &b) || a.empty() || b.empty()) return DosError::BadName;
  // Without MOVEFILE_REPLACE_EXISTING a file under the name to stays, and
  // the move fails.
  if (!Call(Win32Call::MoveFile, FALSE, win32::Calls().move_file, a.c_str(), b.c_str(),
            static_cast<DWORD>(MOVEFILE_WRITE_THROUGH))) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Replace, b.c_str());
  }
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

// MoveFileExW replaces in one step; the old file is kept aside only where
// SysKeepAside gives it a second name, the name with ".$$$" after it.
bool SysAsideName(const char* to, char* out, std::uint16_t cap) {
  constexpr char kAside[] = ".$$$";
  const std::size_t n = std::strlen(to);
  if (n == 0 || n + sizeof kAside > cap) return false;
  std::memcpy(out, to, n);
  std::memcpy(out + n, kAside, sizeof kAside);
  return true;
}

DosError SysKeepAside(const char* to) try {
  char aside[MAX_PATH];
  std::wstring a, b;
  if (!SysAsideName(to, aside, sizeof aside) || !Widen(to, &a) || !Widen(aside, &b)) return DosError::BadName;
  // Only while no node holds the file, which it could not then be replaced:
  // a second name left beside a file that cannot be replaced could not be
  // removed either.
  HANDLE held = ::CreateFileW(a.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (held == INVALID_HANDLE_VALUE) return ErrorFromWin32(::GetLastError(), Win32Context::Replace, a.c_str());
  ::CloseHandle(held);
  // A hard link: NTFS has them, FAT does not, and then nothing is kept.
  if (!Call(Win32Call::CreateHardLink, FALSE, win32::Calls().create_hard_link, b.c_str(), a.c_str(), nullptr)) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Replace, b.c_str());
  }
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

namespace {

// The volume and index of the file at name, opened for no access at all.
bool FileIdentity(const char* name, BY_HANDLE_FILE_INFORMATION* info) {
  std::wstring wide;
  if (!Widen(name, &wide) || wide.empty()) return false;
  HANDLE h = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::GetFileInformationByHandle(h, info) != 0;
  ::CloseHandle(h);
  return ok;
}

}  // namespace

bool SysSameFile(const char* a, const char* b) try {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return FileIdentity(a, &x) && FileIdentity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
} catch (const std::bad_alloc&) {
  return false;
}

DosError SysSyncDir(const char* name) try {
  std::wstring wide;
  if (!Widen(name, &wide) || wide.empty()) return DosError::BadName;
  std::wstring dir;
  if (!DirectoryOf(wide, &dir)) return DosError::PathNotFound;
  // NTFS logs a change of a directory itself, and the replace is written
  // through; a flush of the directory puts the rest on the disk where the
  // file system lets a directory be flushed, and where it does not, or
  // where the directory cannot be opened for it, its own log has to do.
  HANDLE h = Call(Win32Call::CreateFile, INVALID_HANDLE_VALUE, win32::Calls().create_file, dir.c_str(),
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
  if (!Call(Win32Call::FlushFileBuffers, FALSE, win32::Calls().flush_file_buffers, h)) {
    DWORD code = ::GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_INVALID_FUNCTION && code != ERROR_INVALID_PARAMETER) {
      e = ErrorFromWin32(code, Win32Context::Handle);
    }
  }
  win32::Calls().close_handle(h);
  return e;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysCopyAccess(const char* model, Handle h) try {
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
  if (!Call(Win32Call::SetFileInformation, FALSE, win32::Calls().set_file_information, slot->handle, FileBasicInfo,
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
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysStat(const char* name, SysFileFacts* facts) try {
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
  facts->regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  facts->size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

// The rule for links is the Linux host's (sys-posix-links.cpp); on Windows
// names resolve as Windows resolves them.
DosError SysCheckWay(const char*, SysLinkRefusal*, SysFileFacts*) { return DosError::None; }

// Windows makes no file without a name.
DosError SysTryCreate(const char*, bool* tried) {
  *tried = false;
  return DosError::None;
}

DosError SysEntryAt(const char* name, SysEntry* entry) {
  *entry = SysEntry::Other;
  std::wstring wide;
  if (!Widen(name, &wide) || wide.empty()) return DosError::None;
  wchar_t full[MAX_PATH * 2];
  const DWORD n = ::GetFullPathNameW(wide.c_str(), MAX_PATH * 2, full, nullptr);
  if (n == 0 || n >= MAX_PATH * 2) return DosError::None;
  const std::wstring path(full, n);
  // Each part below the drive's root by itself: a junction or a symbolic
  // link anywhere on the way could lead out of the drive.
  const std::size_t first = path.size() > 3 && path[1] == L':' ? 3 : path.size();
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  for (std::size_t at = first; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != L'\\' && path[at] != L'/') continue;
    attributes = ::GetFileAttributesW(path.substr(0, at).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        *entry = SysEntry::Missing;
        return DosError::None;
      }
      return ErrorFromWin32(code, Win32Context::Name, path.c_str());
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return DosError::None;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0) {
    *entry = SysEntry::PlainFile;
  }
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

// The volume that holds the directory of name: the root of its mount point
// ("C:\\", or a folder a volume is mounted on), and where Windows can name
// it, the volume's own name (\\?\Volume{...}\), which is the same whatever
// drive letter or mount point it is reached by.
DosError VolumeOf(const char* name, std::wstring* root, std::wstring* volume) {
  std::wstring dir;
  DosError e = ExistingDirectoryOf(name, &dir);
  if (e != DosError::None) return e;
  wchar_t buffer[MAX_PATH * 2];
  if (!::GetVolumePathNameW(dir.c_str(), buffer, MAX_PATH * 2)) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Name, dir.c_str());
  }
  *root = buffer;
  volume->clear();
  if (::GetVolumeNameForVolumeMountPointW(root->c_str(), buffer, MAX_PATH * 2)) *volume = buffer;
  return DosError::None;
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

}  // namespace

DosError SysSameDisk(const char* a, const char* b, bool* same) try {
  *same = false;
  std::wstring root_a, root_b, volume_a, volume_b;
  DosError e = VolumeOf(a, &root_a, &volume_a);
  if (e == DosError::None) e = VolumeOf(b, &root_b, &volume_b);
  if (e != DosError::None) return e;
  // One mount point is one volume; two are one only where Windows says so.
  *same = SameText(root_a, root_b) || (!volume_a.empty() && SameText(volume_a, volume_b));
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysFreeSpace(const char* name, std::int32_t* bytes) try {
  *bytes = 0;
  std::wstring dir;
  DosError e = ExistingDirectoryOf(name, &dir);
  if (e != DosError::None) return e;
  ULARGE_INTEGER available{};
  if (!Call(Win32Call::DiskFreeSpace, FALSE, win32::Calls().disk_free_space, dir.c_str(), &available,
            static_cast<PULARGE_INTEGER>(nullptr), static_cast<PULARGE_INTEGER>(nullptr))) {
    return ErrorFromWin32(::GetLastError(), Win32Context::Name, dir.c_str());
  }
  *bytes = available.QuadPart > kMostFreeBytes ? static_cast<std::int32_t>(kMostFreeBytes)
                                               : static_cast<std::int32_t>(available.QuadPart);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

}  // namespace dos
