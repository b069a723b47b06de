// The console and the process on Windows: start-up, the command line, the
// console's output, input and events, ticks, the environment and the exit.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/hostconsole.h"
#include "platform/win32/sys-win32-internal.h"
#include "platform/sys.h"

namespace dos {

using win32::Call;
using win32::Narrow;
using win32::Widen;

namespace {

HANDLE g_console_out = INVALID_HANDLE_VALUE;
DWORD g_saved_out_mode = 0;
bool g_out_mode_changed = false;
// A colour sequence has reached the console: the program ends with a reset.
bool g_coloured = false;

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

}  // namespace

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
    if (!Call(call, FALSE, win32::Calls().write_file, out, static_cast<LPCVOID>(bytes),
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

DosError SysCurrentDir(char* out, std::uint16_t cap) try {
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
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

// DOS's bytes, or without the colour sequences where standard output is no
// console (a file or a pipe); Windows' lines end with CR LF, as DOS's do.
DosError SysConsoleWrite(const std::uint8_t* bytes, std::uint16_t len) try {
  if (DosConsoleBytesAsked()) return WriteStandard(STD_OUTPUT_HANDLE, Win32Call::ConsoleWrite, bytes, len);
  const HostConsole console{IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE)), false};
  const std::string shown =
      HostConsoleBytes(std::string_view(reinterpret_cast<const char*>(bytes), len), console, &g_coloured);
  return WriteStandard(STD_OUTPUT_HANDLE, Win32Call::ConsoleWrite, reinterpret_cast<const std::uint8_t*>(shown.data()),
                       static_cast<std::uint16_t>(shown.size()));
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

// Standard error: a notice must not change what standard output shows.
void SysNotice(const std::uint8_t* bytes, std::uint16_t len) try {
  WriteStandard(STD_ERROR_HANDLE, Win32Call::NoticeWrite, bytes, len);
} catch (const std::bad_alloc&) {
}

bool SysConsoleInteractive() {
  return IsConsole(::GetStdHandle(STD_INPUT_HANDLE)) && IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE));
}

bool SysWaitsForKey() { return SysConsoleInteractive(); }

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

void SysExit(std::uint8_t code) {
  if (g_coloured) {
    WriteStandard(STD_OUTPUT_HANDLE, Win32Call::ConsoleWrite, reinterpret_cast<const std::uint8_t*>(kColourReset.data()),
                  static_cast<std::uint16_t>(kColourReset.size()));
  }
  if (g_out_mode_changed) ::SetConsoleMode(g_console_out, g_saved_out_mode);
  ::ExitProcess(code);
}

}  // namespace dos
