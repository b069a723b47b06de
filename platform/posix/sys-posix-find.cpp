// Searches of the POSIX backend: DOS find-first matching over a host
// directory, and the DOS dates and times of what it finds.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dospattern.h"
#include "platform/posix/sys-posix-internal.h"
#include "platform/sys.h"

namespace dos {

namespace {

std::uint16_t DosDate(const struct tm& t) {
  return static_cast<std::uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

std::uint16_t DosTime(const struct tm& t) {
  return static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

// A match, from the host name and its (followed) facts.
SysFound FoundFrom(const std::string& name, const struct stat& facts) {
  SysFound f{};
  std::size_t n = std::min<std::size_t>(name.size(), sizeof f.name - 1);
  std::memcpy(f.name, name.data(), n);
  f.name[n] = '\0';
  f.size = facts.st_size > static_cast<off_t>(UINT32_MAX)
               ? UINT32_MAX
               : static_cast<std::uint32_t>(facts.st_size);
  time_t when = facts.st_mtime;
  struct tm t {};
  if (::localtime_r(&when, &t) == nullptr || t.tm_year < 80) {
    // DOS dates begin in 1980.
    t = {};
    t.tm_year = 80;
    t.tm_mday = 1;
  } else if (t.tm_year > 80 + 127) {
    t.tm_year = 80 + 127;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 58;
  }
  f.date = DosDate(t);
  f.time = DosTime(t);
  return f;
}

// Only normal files match: no directories, nothing hidden (a leading '.').
// A name that cannot be looked at is an error of the search, not a miss.
DosError IsNormalFile(const std::string& name, const std::string& path, struct stat* facts, bool* normal) {
  *normal = false;
  if (name.empty() || name[0] == '.') return DosError::None;
  if (posix::Stat(path.c_str(), facts) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return DosError::None;
    return ErrorFromErrno(errno, PosixContext::Name);
  }
  *normal = S_ISREG(facts->st_mode);
  return DosError::None;
}

// The matches that SysFindNext hands out (dospattern.cpp).
FoundList& g_matches = FindMatches();

}  // namespace

DosError SysFindFirst(const char* pattern, SysFound* found) try {
  g_matches.Clear();
  posix::Resolved r = posix::Resolve(pattern, true);
  if (!r.ok) return DosError::PathNotFound;
  if (r.dir_missing) return DosError::PathNotFound;
  if (r.last.empty() || r.last == "." || r.last == "..") return DosError::FileNotFound;

  struct stat facts {};
  if (r.host_file) {
    // The list file as the shell named it: no DOS rule applies.
    if (posix::Stat(r.path.c_str(), &facts) != 0) return ErrorFromErrno(errno, PosixContext::Name);
    if (S_ISREG(facts.st_mode)) g_matches.Add(FoundFrom(r.last, facts));
  } else if (!HasWildcards(r.last)) {
    // A plain name: found through the same case-insensitive match as an open.
    bool exists = false;
    std::string host = posix::MatchComponent(r.dir, r.last, &exists);
    bool normal = false;
    if (exists) {
      DosError e = IsNormalFile(host, posix::Join(r.dir, host), &facts, &normal);
      if (e != DosError::None) return e;
    }
    if (normal) g_matches.Add(FoundFrom(host, facts));
  } else {
    DIR* stream = posix::Opendir(r.dir.c_str());
    if (stream == nullptr) return ErrorFromErrno(errno == ENOENT ? ENOTDIR : errno, PosixContext::Name);
    std::vector<std::string> names;
    const dirent* entry;
    try {
      while ((entry = posix::Readdir(stream, r.dir.c_str())) != nullptr) {
        std::string name(entry->d_name);
        if (name[0] == '.' || !MatchesPattern(r.last, name)) continue;
        names.push_back(name);
      }
    } catch (const std::bad_alloc&) {
      // No room for the names: the stream is given back on the way out.
      posix::Closedir(stream, r.dir.c_str());
      throw;
    }
    int failure = errno;  // 0 at the end of the directory
    posix::Closedir(stream, r.dir.c_str());
    if (failure != 0) return ErrorFromErrno(failure, PosixContext::Name);
    // Directory order differs between file systems; a sorted one is stable.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      bool normal = false;
      DosError e = IsNormalFile(name, posix::Join(r.dir, name), &facts, &normal);
      if (e != DosError::None) {
        g_matches.Clear();
        return e;
      }
      if (normal) g_matches.Add(FoundFrom(name, facts));
    }
  }
  return SysFindNext(found);
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

}  // namespace dos
