// Searches of the POSIX backend: DOS find-first matching over a host
// directory, and the DOS dates and times of what it finds.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "doslib/sys-posix-internal.h"
#include "doslib/sys.h"

namespace dos {

namespace {

using posix::Lower;

// Matches one part of a name (the name or the extension) the way DOS matches
// a field of an FCB: '?' takes any one character or none (the field's blank
// padding), '*' takes the rest of the field, and characters after a '*' in
// the same field are ignored. Case does not count.
bool MatchField(std::string_view pattern, std::string_view name) {
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char p = pattern[i];
    if (p == '*') return true;
    if (i >= name.size()) {
      if (p != '?') return false;
      continue;
    }
    if (p != '?' && Lower(p) != Lower(name[i])) return false;
  }
  return i >= name.size();
}

void SplitAtLastDot(std::string_view s, std::string_view* base, std::string_view* ext) {
  std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    *base = s;
    *ext = {};
  } else {
    *base = s.substr(0, dot);
    *ext = s.substr(dot + 1);
  }
}

// DOS find-first rules: the pattern and the name are split at their last dot
// into a name part and an extension, and each part is matched on its own
// (MatchField). So "*.*" matches every name, "*.DAT" the names with extension
// DAT, and, as in DOS itself, a pattern without a dot ("*", "MSGS_0??")
// matches only names without an extension.
bool MatchesPattern(std::string_view pattern, std::string_view name) {
  std::string_view pbase, pext, nbase, next;
  SplitAtLastDot(pattern, &pbase, &pext);
  SplitAtLastDot(name, &nbase, &next);
  return MatchField(pbase, nbase) && MatchField(pext, next);
}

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

std::vector<SysFound> g_matches;
std::size_t g_next_match = 0;

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

}  // namespace

DosError SysFindFirst(const char* pattern, SysFound* found) {
  g_matches.clear();
  g_next_match = 0;
  posix::Resolved r = posix::Resolve(pattern, true);
  if (!r.ok) return DosError::PathNotFound;
  if (r.dir_missing) return DosError::PathNotFound;
  if (r.last.empty() || r.last == "." || r.last == "..") return DosError::FileNotFound;

  struct stat facts {};
  if (r.host_file) {
    // The list file as the shell named it: no DOS rule applies.
    if (posix::Stat(r.path.c_str(), &facts) != 0) return ErrorFromErrno(errno, PosixContext::Name);
    if (S_ISREG(facts.st_mode)) g_matches.push_back(FoundFrom(r.last, facts));
  } else if (!HasWildcards(r.last)) {
    // A plain name: found through the same case-insensitive match as an open.
    bool exists = false;
    std::string host = posix::MatchComponent(r.dir, r.last, &exists);
    bool normal = false;
    if (exists) {
      DosError e = IsNormalFile(host, posix::Join(r.dir, host), &facts, &normal);
      if (e != DosError::None) return e;
    }
    if (normal) g_matches.push_back(FoundFrom(host, facts));
  } else {
    DIR* stream = posix::Opendir(r.dir.c_str());
    if (stream == nullptr) return ErrorFromErrno(errno == ENOENT ? ENOTDIR : errno, PosixContext::Name);
    std::vector<std::string> names;
    const dirent* entry;
    while ((entry = posix::Readdir(stream, r.dir.c_str())) != nullptr) {
      std::string name(entry->d_name);
      if (name[0] == '.' || !MatchesPattern(r.last, name)) continue;
      names.push_back(name);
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
        g_matches.clear();
        return e;
      }
      if (normal) g_matches.push_back(FoundFrom(name, facts));
    }
  }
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

}  // namespace dos
