// Searches of the Win32 backend: DOS find-first matching over a Windows
// directory, normal files only, and the DOS dates and times of what it finds.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/dospattern.h"
#include "platform/win32/sys-win32-internal.h"
#include "platform/sys.h"

namespace dos {

using win32::Narrow;
using win32::Widen;

namespace {

// The matches that SysFindNext hands out (dospattern.cpp).
FoundList& g_matches = FindMatches();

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

}  // namespace

DosError SysFindFirst(const char* pattern, SysFound* found) try {
  g_matches.Clear();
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
  for (const auto& m : matches) g_matches.Add(m.second);
  return SysFindNext(found);
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

}  // namespace dos
