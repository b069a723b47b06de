// DOS names on the host: a DOS name, with its drive, its directories and
// its case, becomes the path of a host file.
#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "doslib/sys-posix-internal.h"

namespace dos {

namespace posix {

namespace {

// Turns a DOS name into a host path by walking down from a drive's root and matching components
// against directory entries, exact spelling first, then ignoring case. Resolve does the walk and
// notes whether a directory was missing, which PathErrno later uses to choose the error. One name
// bypasses the drive map: the argument PosixUseHostListFile stores in g_host_list, so that call
// must come before the name is resolved.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool Exists(const std::string& path) {
  struct stat facts {};
  return Lstat(path.c_str(), &facts) == 0;
}

// The list file as the shell named it (PosixUseHostListFile).
struct HostListFile {
  std::string argument;  // as typed; empty when the list is read the DOS way
  std::string path;      // canonical
};
HostListFile g_host_list;

}  // namespace

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // "/a/b" gives "/a"; "/a" gives "/", since cutting at slash 0 would leave an empty string.
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Only ASCII letters fold, whatever the locale; other bytes must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string MatchComponent(const std::string& dir, const std::string& component, bool* found) {
  std::string exact = Join(dir, component);
  if (Exists(exact)) {
    *found = true;
    return component;
  }
  *found = false;
  std::string best;
  DIR* stream = Opendir(dir.c_str());
  if (stream == nullptr) return component;
  while (const dirent* entry = Readdir(stream, dir.c_str())) {
    std::string_view name(entry->d_name);
    if (!SameIgnoringCase(name, component)) continue;
    // Keeping the smallest name in byte order makes the choice independent of directory order:
    // "README" beats "ReadMe".
    if (!*found || name < best) best = std::string(name);
    *found = true;
  }
  Closedir(stream, dir.c_str());
  return *found ? best : component;
}

Resolved Resolve(const char* name, bool keep_last) {
  Resolved out;
  // Tested before the drive and separators are parsed, because this argument is a host path and
  // could be misread as a DOS name.
  if (!g_host_list.argument.empty() && SameIgnoringCase(name, g_host_list.argument)) {
    out.ok = true;
    out.host_file = true;
    out.path = g_host_list.path;
    out.dir = DirectoryOf(out.path);
    out.last = out.path.substr(out.path.rfind('/') + 1);
    return out;
  }
  const DriveMap& map = Map();
  std::string_view rest(name);
  int drive = map.current;
  if (rest.size() >= 2 && rest[1] == ':') {
    char letter = Lower(rest[0]);
    if (letter < 'a' || letter > 'z') return out;
    drive = letter - 'a';
    rest.remove_prefix(2);
  }
  if (map.root[drive].empty()) return out;

  // The components below the drive's root, each a host name.
  std::vector<std::string> parts;
  bool rooted = !rest.empty() && IsSeparator(rest.front());
  // Only the current drive has a current directory, so with C current, "D:X" starts at the root of
  // D.
  if (!rooted && drive == map.current) {
    std::string_view below(map.current_dir);
    while (!below.empty()) {
      std::size_t slash = below.find('/');
      parts.emplace_back(below.substr(0, slash));
      below.remove_prefix(slash == std::string_view::npos ? below.size() : slash + 1);
    }
  }
  std::vector<std::string> given;
  while (!rest.empty()) {
    std::size_t cut = 0;
    while (cut < rest.size() && !IsSeparator(rest[cut])) ++cut;
    // Empty components are dropped, so doubled or trailing separators change nothing.
    if (cut > 0) given.emplace_back(rest.data(), cut);
    rest.remove_prefix(cut < rest.size() ? cut + 1 : cut);
  }

  // Names are mostly given as they stand on the disk: one look at the whole
  // name then does for a look at every directory on the way.
  bool exact = !keep_last && !given.empty() &&
               std::none_of(given.begin(), given.end(), [](const std::string& c) { return c == "." || c == ".."; });
  // Names with "." or ".." take the loop below, which removes components textually and stops at
  // the drive's root; the host would follow ".." above it.
  if (exact) {
    std::string whole = map.root[drive];
    for (const auto& p : parts) whole = Join(whole, p);
    for (const auto& c : given) whole = Join(whole, c);
    exact = Exists(whole);
  }
  if (exact) {
    parts.insert(parts.end(), given.begin(), given.end());
    out.last = given.back();
    given.clear();
  }

  bool dir_missing = false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::string& c = given[i];
    bool last = i + 1 == given.size();
    if (c == ".") {
      if (last) out.last.assign(1, '.');
      continue;
    }
    if (c == "..") {
      // Never above the root of the drive.
      if (!parts.empty()) parts.pop_back();
      if (last) out.last.assign(2, '.');
      continue;
    }
    std::string here = map.root[drive];
    // Rebuilt for each component, since ".." may have shortened parts.
    for (const auto& p : parts) here = Join(here, p);
    if (last && keep_last) {
      parts.push_back(c);
      out.last = c;
      break;
    }
    bool found = false;
    std::string host = dir_missing ? c : MatchComponent(here, c, &found);
    // After a missing directory the remaining names are kept as typed, without a lookup. A missing
    // last component does not count: it may be a file about to be created.
    if (!found && !last) dir_missing = true;
    parts.push_back(host);
    if (last) out.last = c;
  }

  out.ok = true;
  out.dir_missing = dir_missing;
  std::string path = map.root[drive];
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // With root "/srv" and parts A, B, dir becomes "/srv/A" and path "/srv/A/B".
    if (i + 1 == parts.size()) out.dir = path;
    path = Join(path, parts[i]);
  }
  if (parts.empty()) {
    // The root itself: its "directory" is the root.
    out.dir = path;
  }
  out.path = path;
  return out;
}

// ErrorFromErrno can then report PathNotFound instead of FileNotFound.
int PathErrno(int e, const Resolved& r) { return e == ENOENT && r.dir_missing ? ENOTDIR : e; }

// Only path and dir move to the link's target; last keeps the name as given. If the target cannot
// be resolved, r stays unchanged.
void FollowLink(Resolved& r) {
  struct stat facts {};
  if (Lstat(r.path.c_str(), &facts) != 0 || !S_ISLNK(facts.st_mode)) return;
  std::string target = Realpath(r.path.c_str());
  if (target.empty()) return;
  r.path = target;
  r.dir = DirectoryOf(target);
}

}  // namespace posix

void PosixUseHostListFile(const std::string& argument) {
  // Cleared first, so a rejected argument also drops the earlier list file.
  posix::g_host_list = {};
  struct stat facts {};
  if (argument.empty() || posix::Stat(argument.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return;
  std::string path = posix::Realpath(argument.c_str());
  if (path.empty()) return;
  posix::g_host_list = {argument, path};
}

std::string PosixHostPath(const char* dos_name) {
  posix::Resolved r = posix::Resolve(dos_name);
  // Empty means no mapped drive; a file that does not exist still yields a path.
  return r.ok ? r.path : std::string();
}

}  // namespace dos
