// DOS names on the host: a DOS name, with its drive, its directories and
// its case, becomes the path of a host file.
//
// DOS ignores case and the host does not, so a name is matched against what
// its directory holds: the exact name first, else the first name in byte
// order that differs from it only in case. To do that without reading the
// directory again for every name, the run keeps a table of the names of each
// directory whose files it opens, read once, and keeps it up to date with
// what the run itself makes and removes. Directories on the way to a name
// are resolved once per run.
//
// Other nodes keep running, and another process may make or remove a name
// meanwhile. What the table guarantees:
// - Every open and create still goes to the disk with the name as resolved,
//   and a file is only ever made with O_EXCL where the table found no name:
//   a name in the exact case that another process made is opened, never
//   replaced or made twice, and a file system that ignores case itself (vfat,
//   CIFS, a case-folding ext4 directory) answers for every case it folds.
// - A name that the table does not hold is looked for again before the run
//   gives up on it or makes it: the directory is read again when its
//   modification time differs from the one that the table was read at, so
//   a name in another case that another process made is found.
// What it cannot see:
// - A name made by another process within the same tick of the file
//   system's clock as the change that the table last saw (a file system
//   with coarse timestamps, such as vfat's 2 seconds; Linux from 6.13 gives
//   ext4, xfs, btrfs and tmpfs fine timestamps once a time has been looked
//   at), or made between the look and the run's own create in the same
//   directory. Such a name in another case is then not found, and on a file
//   system that heeds case the run makes its own.
// - A name that another process removes stays in the table: an open of it
//   then fails as the disk says, but the check that an index file exists
//   takes the table's word.
// - A directory on the way that another process renames or removes during
//   the run is still looked for where it was.
#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/posix/sys-posix-internal.h"
#include "platform/sys.h"

namespace dos {

namespace posix {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Compares two names as DOS does, without regard to case.
int CompareFolded(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(Lower(a[i]));
    auto y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A name that stands for every name that differs from it only in case.
struct AnyCase {
  std::string_view name;
};

// Names without regard to case first, then byte by byte: the names that
// differ only in case stand together, the first of them in byte order first.
struct FoldedOrder {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    int c = CompareFolded(a, b);
    return c != 0 ? c < 0 : a < b;
  }
  bool operator()(AnyCase a, std::string_view b) const { return CompareFolded(a.name, b) < 0; }
  bool operator()(std::string_view a, AnyCase b) const { return CompareFolded(a, b.name) < 0; }
};

// A directory's names in FoldedOrder: one sorted array as read, and the few
// that the run added since in a small one beside it, merged in from time to
// time, so that neither the read nor an addition moves many names.
class NameTable {
 public:
  void Clear() {
    names_.clear();
    added_.clear();
  }
  // While reading: names in any order, then Sort.
  void Read(std::string_view name) { names_.emplace_back(name); }
  void Sort() { std::sort(names_.begin(), names_.end(), FoldedOrder{}); }

  // The exact name, else the first that differs from it only in case.
  const std::string* Find(std::string_view name) const {
    const std::string* exact = Exact(names_, name);
    if (exact == nullptr) exact = Exact(added_, name);
    if (exact != nullptr) return exact;
    const std::string* a = FirstOfAnyCase(names_, name);
    const std::string* b = FirstOfAnyCase(added_, name);
    if (a == nullptr || b == nullptr) return a != nullptr ? a : b;
    return FoldedOrder{}(*a, *b) ? a : b;
  }

  void Insert(std::string_view name) {
    if (Exact(names_, name) != nullptr || Exact(added_, name) != nullptr) return;
    added_.emplace(std::upper_bound(added_.begin(), added_.end(), name, FoldedOrder{}), name);
    if (added_.size() < kMostAdded) return;
    auto middle = static_cast<std::ptrdiff_t>(names_.size());
    names_.insert(names_.end(), std::make_move_iterator(added_.begin()), std::make_move_iterator(added_.end()));
    std::inplace_merge(names_.begin(), names_.begin() + middle, names_.end(), FoldedOrder{});
    added_.clear();
  }

  void Erase(std::string_view name) {
    for (auto* v : {&names_, &added_}) {
      auto at = std::lower_bound(v->begin(), v->end(), name, FoldedOrder{});
      if (at != v->end() && *at == name) v->erase(at);
    }
  }

 private:
  static constexpr std::size_t kMostAdded = 64;

  static const std::string* Exact(const std::vector<std::string>& v, std::string_view name) {
    auto at = std::lower_bound(v.begin(), v.end(), name, FoldedOrder{});
    return at != v.end() && *at == name ? &*at : nullptr;
  }
  static const std::string* FirstOfAnyCase(const std::vector<std::string>& v, std::string_view name) {
    auto at = std::lower_bound(v.begin(), v.end(), AnyCase{name}, FoldedOrder{});
    return at != v.end() && CompareFolded(*at, name) == 0 ? &*at : nullptr;
  }

  std::vector<std::string> names_;
  std::vector<std::string> added_;
};

// The names of one host directory, as this run knows them.
struct DirNames {
  bool read = false;     // names holds what the directory held when read
  bool current = false;  // mtime is the directory's as of the names
  struct timespec mtime {};
  NameTable names;
};

// By host directory.
std::unordered_map<std::string, DirNames> g_dirs;
// Directories on the way to a name, by the host directory that holds each
// and its component as given: the host path it stands for.
std::unordered_map<std::string, std::string> g_ways;
// The directory part of DOS names as given ("C:\BBS\GLOBAL\INDEXES\"),
// once resolved: the host directory.
std::unordered_map<std::string, std::string> g_prefixes;

// Splits a DOS name into its directory part, as given, and its last
// component; false where the last component is no name ("", ".", "..").
bool SplitLast(std::string_view name, std::string_view* prefix, std::string_view* last) {
  std::size_t cut = name.find_last_of("\\/");
  if (cut == std::string_view::npos) cut = name.size() >= 2 && name[1] == ':' ? 1 : std::string_view::npos;
  *prefix = cut == std::string_view::npos ? std::string_view() : name.substr(0, cut + 1);
  *last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  return !last->empty() && *last != "." && *last != "..";
}

bool Exists(const std::string& path) {
  struct stat facts {};
  return Lstat(path.c_str(), &facts) == 0;
}

bool ModifiedAt(const std::string& dir, struct timespec* when) {
  struct stat facts {};
  if (Stat(dir.c_str(), &facts) != 0) return false;
  *when = facts.st_mtim;
  return true;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads the names of dir into d; false, with d not read, when it cannot.
bool ReadNames(const std::string& dir, DirNames* d) {
  d->read = false;
  d->current = false;
  d->names.Clear();
  DIR* stream = Opendir(dir.c_str());
  if (stream == nullptr) return false;
  // The time before the names: a change made while they are read shows as a
  // newer time at the next look.
  struct stat facts {};
  if (Fstat(dirfd(stream), &facts) != 0) {
    Closedir(stream, dir.c_str());
    return false;
  }
  const struct timespec when = facts.st_mtim;
  const dirent* entry;
  try {
    while ((entry = Readdir(stream, dir.c_str())) != nullptr) {
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") d->names.Read(name);
    }
  } catch (const std::bad_alloc&) {
    // No room for the names: the stream is given back on the way out.
    Closedir(stream, dir.c_str());
    d->names.Clear();
    throw;
  }
  bool complete = errno == 0;
  Closedir(stream, dir.c_str());
  if (!complete) {
    d->names.Clear();
    return false;
  }
  d->names.Sort();
  d->read = true;
  d->current = true;
  d->mtime = when;
  return true;
}

// The entry of dir for component, from the table of dir's names: see the top
// of this file. *checked tells that a miss was looked for again just now.
std::string LookUp(const std::string& dir, const std::string& component, bool* found, bool* checked) {
  *found = false;
  *checked = false;
  DirNames& d = g_dirs[dir];
  bool fresh = false;
  if (!d.read) {
    if (!ReadNames(dir, &d)) {
      // A directory that cannot be read: only the exact name can be known.
      *found = Exists(Join(dir, component));
      return component;
    }
    fresh = true;
  }
  if (const std::string* hit = d.names.Find(component)) {
    *found = true;
    return *hit;
  }
  if (!fresh) {
    struct timespec now {};
    bool unchanged = d.current && ModifiedAt(dir, &now) && SameTime(now, d.mtime);
    if (!unchanged) {
      if (!ReadNames(dir, &d)) return component;
      if (const std::string* hit = d.names.Find(component)) {
        *found = true;
        return *hit;
      }
    }
  }
  *checked = true;
  return component;
}

// A directory on the way to a name: resolved once per run.
std::string LookUpWay(const std::string& dir, const std::string& component, bool* found) {
  std::string key = Join(dir, component);
  auto known = g_ways.find(key);
  if (known != g_ways.end()) {
    *found = true;
    return known->second;
  }
  // Paths are mostly given as they stand on the disk, and the directories on
  // the way (the host's "/", "/home") need not be read for them.
  std::string host = component;
  *found = Exists(key);
  if (!*found) {
    bool checked = false;
    host = LookUp(dir, component, found, &checked);
  }
  if (*found) g_ways.emplace(std::move(key), host);
  return host;
}

// The host name of r's last component.
std::string_view HostName(const Resolved& r) {
  std::string_view path(r.path);
  std::size_t skip = r.dir == "/" ? 1 : r.dir.size() + 1;
  return skip <= path.size() ? path.substr(skip) : std::string_view();
}

DirNames* TableOf(const Resolved& r) {
  if (!r.ok || r.last.empty()) return nullptr;
  auto d = g_dirs.find(r.dir);
  return d != g_dirs.end() && d->second.read ? &d->second : nullptr;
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
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) { return CompareFolded(a, b) == 0; }

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string MatchComponent(const std::string& dir, const std::string& component, bool* found) {
  bool checked = false;
  return LookUp(dir, component, found, &checked);
}

void NoteMade(const Resolved& r) {
  DirNames* d = TableOf(r);
  if (d == nullptr) return;
  d->names.Insert(HostName(r));
  // A miss that was checked just now: the change since is this one, and the
  // time it gave the directory is the one to compare with next.
  struct timespec when {};
  d->current = r.checked && d->current && ModifiedAt(r.dir, &when);
  if (d->current) d->mtime = when;
}

void NoteExists(const Resolved& r) {
  DirNames* d = TableOf(r);
  if (d != nullptr) d->names.Insert(HostName(r));
}

void NoteRemoved(const Resolved& r) {
  DirNames* d = TableOf(r);
  if (d == nullptr) return;
  d->names.Erase(HostName(r));
  // Whatever else changed meanwhile is seen at the next miss.
  d->current = false;
}

void ForgetNames() {
  g_dirs.clear();
  g_ways.clear();
  g_prefixes.clear();
}

Resolved Resolve(const char* name, bool keep_last) {
  Resolved out;
  if (!g_host_list.argument.empty() && SameIgnoringCase(name, g_host_list.argument)) {
    out.ok = true;
    out.host_file = true;
    out.found = true;
    out.path = g_host_list.path;
    out.dir = DirectoryOf(out.path);
    out.last = out.path.substr(out.path.rfind('/') + 1);
    return out;
  }
  // A name in a directory that this run has resolved before: only its last
  // component is looked up.
  std::string_view prefix, last_given;
  bool plain = !keep_last && SplitLast(name, &prefix, &last_given);
  if (plain) {
    auto known = g_prefixes.find(std::string(prefix));
    if (known != g_prefixes.end()) {
      out.ok = true;
      out.dir = known->second;
      out.last = last_given;
      out.path = Join(out.dir, LookUp(out.dir, out.last, &out.found, &out.checked));
      return out;
    }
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
    if (cut > 0) given.emplace_back(rest.data(), cut);
    rest.remove_prefix(cut < rest.size() ? cut + 1 : cut);
  }

  bool dir_missing = false;
  std::string here = map.root[drive];
  for (const auto& p : parts) here = Join(here, p);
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
      here = map.root[drive];
      for (const auto& p : parts) here = Join(here, p);
      if (last) out.last.assign(2, '.');
      continue;
    }
    if (last && keep_last) {
      parts.push_back(c);
      out.last = c;
      break;
    }
    bool found = false;
    std::string host = c;
    if (!dir_missing) {
      host = last ? LookUp(here, c, &found, &out.checked) : LookUpWay(here, c, &found);
    }
    if (!found && !last) dir_missing = true;
    parts.push_back(host);
    here = Join(here, host);
    if (last) {
      out.last = c;
      out.found = found;
    }
  }

  out.ok = true;
  out.dir_missing = dir_missing;
  std::string path = map.root[drive];
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i + 1 == parts.size()) out.dir = path;
    path = Join(path, parts[i]);
  }
  if (parts.empty()) {
    // The root itself: its "directory" is the root.
    out.dir = path;
  }
  out.path = path;
  if (plain && !dir_missing && out.last == last_given) g_prefixes.emplace(prefix, out.dir);
  return out;
}

Resolved ResolveKnown(const char* name) {
  Resolved out = Resolve(name, true);
  if (!out.ok || out.host_file || out.last.empty() || out.last == "." || out.last == "..") return out;
  auto d = g_dirs.find(out.dir);
  if (d == g_dirs.end() || !d->second.read) return Resolve(name);
  if (const std::string* hit = d->second.names.Find(out.last)) {
    out.path = Join(out.dir, *hit);
    out.found = true;
  }
  return out;
}

int PathErrno(int e, const Resolved& r) { return e == ENOENT && r.dir_missing ? ENOTDIR : e; }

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
  posix::g_host_list = {};
  struct stat facts {};
  if (argument.empty() || posix::Stat(argument.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return;
  std::string path = posix::Realpath(argument.c_str());
  if (path.empty()) return;
  posix::g_host_list = {argument, path};
}

std::string PosixHostPath(const char* dos_name) {
  posix::Resolved r = posix::Resolve(dos_name);
  return r.ok ? r.path : std::string();
}

DosError SysEntryAt(const char* name, SysEntry* entry) {
  *entry = SysEntry::Other;
  const posix::Resolved r = posix::Resolve(name);
  if (!r.ok || r.host_file) return DosError::None;
  if (r.dir_missing) {
    *entry = SysEntry::Missing;
    return DosError::None;
  }
  const posix::DriveMap& map = posix::Map();
  int drive = map.current;
  if (name[0] != '\0' && name[1] == ':') drive = posix::Lower(name[0]) - 'a';
  const std::string& root = map.root[drive];
  // Where the first part below the root starts.
  const std::size_t first = root == "/" ? 1 : root.size() + 1;
  if (r.path.size() <= first || r.path.compare(0, first - 1, root, 0, first - 1) != 0 || r.path[first - 1] != '/') {
    return DosError::None;
  }
  // Each part below the root by itself: a link anywhere on the way could
  // lead out of the drive.
  struct stat facts {};
  for (std::size_t at = first; at <= r.path.size(); ++at) {
    if (at < r.path.size() && r.path[at] != '/') continue;
    const std::string part = r.path.substr(0, at);
    if (posix::Lstat(part.c_str(), &facts) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) {
        *entry = SysEntry::Missing;
        return DosError::None;
      }
      return ErrorFromErrno(errno, PosixContext::Name);
    }
    if (S_ISLNK(facts.st_mode)) return DosError::None;
    if (at < r.path.size() && !S_ISDIR(facts.st_mode)) {
      *entry = SysEntry::Missing;
      return DosError::None;
    }
  }
  if (S_ISREG(facts.st_mode) && facts.st_nlink == 1) *entry = SysEntry::PlainFile;
  return DosError::None;
}

}  // namespace dos
