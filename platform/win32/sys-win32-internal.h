// What the files of the Win32 backend share: the seam through which every
// call that a test may make fail is made, and the names, UTF-8 in the core
// and UTF-16 for Windows.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "platform/win32/sys-win32.h"

namespace dos::win32 {

// The table of calls, as a test may have changed it.
Win32Calls& Calls();

// Takes a call of kind which, on handle h or the file named path (either
// may be null), through the seam (platform/seam.h): true, with the last
// error set, when an injected fault takes it.
bool Faulted(Win32Call which, HANDLE h, const wchar_t* path);

// The handle or the name that a call is about: its first argument.
template <class First, class... Rest>
HANDLE HandleOf(First first, Rest...) {
  if constexpr (std::is_same_v<First, HANDLE>) {
    return first;
  } else {
    return nullptr;
  }
}
template <class First, class... Rest>
const wchar_t* PathOf(First first, Rest...) {
  if constexpr (std::is_same_v<First, LPCWSTR>) {
    return first;
  } else {
    return nullptr;
  }
}

// Makes one call through the table, after its injected fault; failed is
// what the function returns when it fails.
template <class R, class Fn, class... Args>
R Call(Win32Call which, R failed, Fn fn, Args... args) {
  if (!Faulted(which, HandleOf(args...), PathOf(args...))) return fn(args...);
  // Windows lets go of a handle even when CloseHandle fails, as Linux does
  // of a descriptor: a failure that a test injects closes it too, or the
  // file would stay open, and undeletable, for the rest of the run.
  if (which == Win32Call::CloseHandle) {
    const DWORD code = ::GetLastError();
    fn(args...);
    ::SetLastError(code);
  }
  return failed;
}


// name in UTF-16; false when it is no UTF-8.
bool Widen(std::string_view s, std::wstring* out);
std::string Narrow(std::wstring_view s);

// The full path of the directory that holds name, with its trailing
// backslash ("C:\\" for a name in the root).
bool DirectoryOf(const std::wstring& name, std::wstring* dir);

}  // namespace dos::win32
