// Links met by a run as root.
//
// The nightly run is root's, on a tree that the BBS's own user owns, and
// that user runs door games and other programs: whatever it may write, a
// stranger may write too. A symbolic link that it plants in the tree (a
// USERMSGS that points at /etc/passwd, an INDEXES that points at /etc) would
// lead root's writes out of the tree. So a run as root follows a link on the
// way to a file that it writes, makes or removes only when root owns the
// link, or when the link's owner owns what it points to: Linux's own rule for
// links in shared directories (fs.protected_symlinks), here for every
// directory from the drive's root down. A sysop's own link (USERMSGS on
// another disk, linked by the BBS's user to a file of the BBS's user) keeps
// working. A file of several names (a hard link) is written through only
// when the owner of its directory owns it: a hard link has no owner of its
// own, and whoever may write the directory may have made it.
//
// The way is walked one component at a time with lstat, each link read with
// readlink and what it holds walked in turn by the same rule, as the kernel
// would follow it. The check is made just before each open, create, removal
// and rename; an open of a file that is there then checks with fstat that it
// reached the file that the walk judged, and a file just made is judged
// again (sys-posix.cpp). A component that another process swaps for a link
// between the walk and a removal or a rename is not seen.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The kernel's own bound on the links that one name may follow.
constexpr int kMostLinks = 40;

struct Walk {
  int links = 0;
  Refusal refusal;
};

std::vector<std::string> Parts(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t cut = path.find('/');
    if (cut != 0) parts.emplace_back(path.substr(0, cut));
    path.remove_prefix(cut == std::string_view::npos ? path.size() : cut + 1);
  }
  return parts;
}

// Goes from the directory here along the components of rest, judging every
// symbolic link that it follows; follow_last follows a link in the last
// component too. *at is the host path reached, *reached what lies there.
// 0, or the errno of a call that failed; walk.refusal.refused when a link
// broke the rule, where the walk stops.
int WalkFrom(std::string here, std::string_view rest, bool follow_last, Walk& walk, std::string* at, Reached* reached) {
  const std::vector<std::string> parts = Parts(rest);
  reached->there = true;
  bool known = false;  // reached->facts are those of here
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    if (part == ".") continue;
    if (part == "..") {
      here = DirectoryOf(here);
      known = false;
      continue;
    }
    std::string next = Join(here, part);
    struct stat facts {};
    if (Lstat(next.c_str(), &facts) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return errno;
      reached->there = false;
      *at = next;
      return 0;
    }
    if (S_ISLNK(facts.st_mode) && (!last || follow_last)) {
      if (++walk.links > kMostLinks) return ELOOP;
      const std::string text = Readlink(next.c_str());
      if (text.empty()) return errno;
      std::string target;
      Reached pointed;
      const int e = WalkFrom(text.front() == '/' ? std::string("/") : here, text, true, walk, &target, &pointed);
      if (e != 0 || walk.refusal.refused) return e;
      // A link to nothing leads nowhere; what is not there cannot be written
      // through, and a create never follows a link.
      if (!pointed.there) {
        reached->there = false;
        *at = target;
        return 0;
      }
      if (facts.st_uid != 0 && facts.st_uid != pointed.facts.st_uid) {
        walk.refusal = {true, false, next, target, facts.st_uid, pointed.facts.st_uid};
        return 0;
      }
      here = target;
      facts = pointed.facts;
    } else {
      here = std::move(next);
    }
    reached->facts = facts;
    known = true;
    if (!last && !S_ISDIR(facts.st_mode)) {
      reached->there = false;
      *at = here;
      return 0;
    }
  }
  if (!known && Lstat(here.c_str(), &reached->facts) != 0) return errno;
  *at = here;
  return 0;
}

// The root of the mapped drive that holds path (the deepest, where several
// do), empty when none does.
std::string RootOf(const std::string& path) {
  const DriveMap& map = Map();
  std::string best;
  for (const auto& root : map.root) {
    if (root.empty() || root.size() <= best.size()) continue;
    const bool below = root == "/" || (path.compare(0, root.size(), root) == 0 &&
                                       (path.size() == root.size() || path[root.size()] == '/'));
    if (below) best = root;
  }
  return best;
}

// A user's name, or the number where the system has no name for it.
std::string UserName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[1024];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return "user " + std::to_string(uid);
}

std::string Owner(uid_t uid) { return UserName(uid) + " (uid " + std::to_string(uid) + ")"; }

// The DOS name of a host path on a mapped drive, the host path elsewhere.
std::string ShownName(const std::string& path) {
  const DriveMap& map = Map();
  const std::string root = RootOf(path);
  for (int drive = 0; drive < kDrives && !root.empty(); ++drive) {
    if (map.root[drive] != root) continue;
    std::string name(1, static_cast<char>('A' + drive));
    name += ":\\";
    const std::size_t skip = root == "/" ? 1 : root.size() + 1;
    if (path.size() > skip) name += path.substr(skip);
    std::replace(name.begin() + 3, name.end(), '/', '\\');
    return name;
  }
  return path;
}

void Copy(const std::string& text, char* out, std::size_t room) {
  const std::size_t n = std::min(text.size(), room - 1);
  std::copy_n(text.begin(), n, out);
  out[n] = '\0';
}

// The directories that a check of the way (SysCheckWay) has walked to in
// this run, by their host path as resolved, each with the host path that the
// walk arrived at. A check of another name in one of them walks only from
// there. The checks come before the run writes anything, and only foretell
// what the guard of each open, create, removal and rename finds: that guard
// walks the whole way again.
std::unordered_map<std::string, std::string> g_checked_dirs;

// The part of path below dir, which holds it; npos where it does not.
std::size_t BelowDir(const std::string& path, const std::string& dir) {
  const std::size_t skip = dir == "/" ? 1 : dir.size() + 1;
  if (path.size() <= skip || path.compare(0, dir.size(), dir) != 0 || path[skip - 1] != '/') return std::string::npos;
  return skip;
}

// Walks the way to r from root, or, for a check, from where the way to r's
// directory was found to lead before (walking there first when it was not).
int WalkWay(const Resolved& r, const std::string& root, bool follow_last, bool check, Walk& walk, std::string* at,
            Reached* reached) {
  const std::size_t below = root == "/" ? 0 : root.size();
  const std::size_t last = BelowDir(r.path, r.dir);
  if (check && last != std::string::npos && r.dir.size() >= below) {
    auto known = g_checked_dirs.find(r.dir);
    if (known == g_checked_dirs.end()) {
      std::string dir_at;
      Reached dir;
      const int e = WalkFrom(root, std::string_view(r.dir).substr(below), true, walk, &dir_at, &dir);
      if (e != 0 || walk.refusal.refused) return e;
      if (dir.there && S_ISDIR(dir.facts.st_mode)) known = g_checked_dirs.emplace(r.dir, dir_at).first;
    }
    if (known != g_checked_dirs.end()) {
      return WalkFrom(known->second, std::string_view(r.path).substr(last), follow_last, walk, at, reached);
    }
    walk = Walk{};
  }
  return WalkFrom(root, std::string_view(r.path).substr(below), follow_last, walk, at, reached);
}

}  // namespace

bool GuardsLinks() { return ::geteuid() == 0; }

void ForgetCheckedWays() { g_checked_dirs.clear(); }

DosError GuardWay(const Resolved& r, bool follow_last, Reached* reached, Refusal* refusal, bool check) {
  *reached = {};
  if (refusal != nullptr) *refusal = {};
  if (!GuardsLinks() || !r.ok || r.host_file) return DosError::None;
  const std::string root = RootOf(r.path);
  if (root.empty()) return DosError::None;
  Walk walk;
  std::string at;
  const int e = WalkWay(r, root, follow_last, check, walk, &at, reached);
  if (e != 0) return ErrorFromErrno(e, PosixContext::Name);
  const struct stat& facts = reached->facts;
  if (!walk.refusal.refused && follow_last && reached->there && S_ISREG(facts.st_mode) && facts.st_nlink > 1) {
    struct stat dir {};
    const std::string dir_path = DirectoryOf(at);
    if (Lstat(dir_path.c_str(), &dir) != 0) return ErrorFromErrno(errno, PosixContext::Name);
    if (dir.st_uid != facts.st_uid) walk.refusal = {true, true, at, dir_path, dir.st_uid, facts.st_uid};
  }
  if (!walk.refusal.refused) {
    reached->judged = true;
    return DosError::None;
  }
  const Refusal& found = walk.refusal;
  if (found.hard) {
    KeepConditionDetail(DosError::LinkRefused,
                        found.link + ": a file owned by " + Owner(found.target_owner) + " with " +
                            std::to_string(facts.st_nlink) + " names, in " + found.target + ", owned by " +
                            Owner(found.owner) +
                            ": run as root, arearoll writes through such a file only when the owner of its "
                            "directory owns it");
  } else {
    KeepConditionDetail(DosError::LinkRefused,
                        found.link + ": a symbolic link owned by " + Owner(found.owner) + " to " + found.target +
                            ", owned by " + Owner(found.target_owner) +
                            ": run as root, arearoll follows a link only when root owns it or its owner owns "
                            "what it points to");
  }
  if (refusal != nullptr) *refusal = found;
  return DosError::LinkRefused;
}

}  // namespace posix

DosError SysCheckWay(const char* name, SysLinkRefusal* refusal, SysFileFacts* found_file) try {
  *refusal = {};
  if (found_file != nullptr) *found_file = {};
  const posix::Resolved r = posix::Resolve(name);
  posix::Reached reached;
  posix::Refusal found;
  const DosError e = posix::GuardWay(r, true, &reached, &found, true);
  // A regular file at the way's end, links followed as the walk followed
  // them: what a stat of it says too.
  if (e == DosError::None && found_file != nullptr && reached.judged && reached.there &&
      S_ISREG(reached.facts.st_mode)) {
    found_file->exists = true;
    found_file->regular = true;
    found_file->size = static_cast<std::int64_t>(reached.facts.st_size);
  }
  if (e != DosError::LinkRefused) return e;
  refusal->hard = found.hard;
  posix::Copy(posix::ShownName(found.link), refusal->link, sizeof refusal->link);
  posix::Copy(posix::UserName(found.owner), refusal->owner, sizeof refusal->owner);
  posix::Copy(posix::UserName(found.target_owner), refusal->target_owner, sizeof refusal->target_owner);
  return e;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

}  // namespace dos
