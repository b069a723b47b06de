// The seam of the Win32 backend: the table of calls, each made through the
// hosted seam (platform/seam.h) where tests count calls and inject faults,
// and the names that every call takes, UTF-8 in the core and UTF-16 for
// Windows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/seam.h"
#include "platform/win32/sys-win32-internal.h"

namespace dos {

namespace {

// LockFileEx and UnlockFileEx, under names of the table's own.
BOOL WINAPI LockRegion(HANDLE h, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
  return ::LockFileEx(h, flags, reserved, low, high, at);
}
BOOL WINAPI UnlockRegion(HANDLE h, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED at) {
  return ::UnlockFileEx(h, reserved, low, high, at);
}

constexpr Win32Calls kWindowsCalls = {
    .create_file = ::CreateFileW,
    .close_handle = ::CloseHandle,
    .read_file = ::ReadFile,
    .write_file = ::WriteFile,
    .set_file_pointer = ::SetFilePointerEx,
    .set_end_of_file = ::SetEndOfFile,
    .flush_file_buffers = ::FlushFileBuffers,
    .lock_file = LockRegion,
    .unlock_file = UnlockRegion,
    .delete_file = ::DeleteFileW,
    .move_file = ::MoveFileExW,
    .create_hard_link = ::CreateHardLinkW,
    .disk_free_space = ::GetDiskFreeSpaceExW,
    .set_file_information = ::SetFileInformationByHandle,
};
Win32Calls g_table = kWindowsCalls;

static_assert(static_cast<std::size_t>(Win32Call::kCount) <= kSeamKinds);

}  // namespace

namespace win32 {

Win32Calls& Calls() { return g_table; }

bool Faulted(Win32Call which, HANDLE h, const wchar_t* path) {
  // The observer sees names in UTF-8, as the core gives them.
  std::string name;
  if (path != nullptr && SeamObserving()) name = Narrow(path);
  int code = 0;
  if (!SeamEnter(static_cast<int>(which), reinterpret_cast<std::intptr_t>(h), path != nullptr ? name.c_str() : nullptr,
                 &code)) {
    return false;
  }
  ::SetLastError(static_cast<DWORD>(code));
  return true;
}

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

}  // namespace win32

Win32Calls& Win32CallTable() { return g_table; }

void Win32FailNth(Win32Call which, int nth, DWORD code, int times) {
  SeamFailNth(static_cast<int>(which), nth, static_cast<int>(code), times);
}

void Win32ResetFaults() {
  SeamReset();
  g_table = kWindowsCalls;
}

[[noreturn]] void SeamKillProcess() {
  ::TerminateProcess(::GetCurrentProcess(), kWin32KilledExitCode);
  ::ExitProcess(kWin32KilledExitCode);  // not reached: the process is gone
}

}  // namespace dos
