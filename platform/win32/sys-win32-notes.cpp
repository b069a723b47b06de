// What Windows says beside the DOS texts: the full path that Windows looks at
// for a DOS name, and what lies there when a list file was not found.
#include <windows.h>

#include <new>
#include <string>
#include <string_view>

#include "platform/hostnotes.h"
#include "platform/win32/sys-win32-internal.h"

namespace dos {

std::string_view SysNoticeLineEnd() { return "\r\n"; }

// Windows has its own drives: the full path that Windows looks at.
std::string SysHostPath(std::string_view dos_name) try {
  std::wstring wide;
  if (!win32::Widen(dos_name, &wide)) return {};
  wchar_t full[MAX_PATH * 2];
  const DWORD n = ::GetFullPathNameW(wide.c_str(), MAX_PATH * 2, full, nullptr);
  return n > 0 && n < MAX_PATH * 2 ? win32::Narrow(std::wstring_view(full, n)) : std::string{};
} catch (const std::bad_alloc&) {
  return {};
}

std::string SysDriveVariableHint(std::string_view) { return {}; }

std::string SysMissingList(std::string_view list, std::string_view) try {
  std::string path = SysHostPath(list);
  if (path.empty()) path = std::string(list);
  std::wstring wide;
  if (!win32::Widen(path, &wide)) wide.clear();
  std::string line = "no list file " + std::string(list) + ": ";
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return line + "there is no " + path;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return line + path + " is a directory";
  if ((attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
    return line + path + " is hidden, and a list file cannot be, as under DOS";
  }
  return line + path + " cannot be read as one";
} catch (const std::bad_alloc&) {
  return {};
}

}  // namespace dos
