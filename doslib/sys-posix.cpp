// doslib/sys.h over POSIX (Linux): DOS names resolved through a drive map
// onto host directories, handles that are file descriptors, region locks that
// are open-file-description locks.
#include "doslib/sys-posix.h"

#include <dirent.h>
#include <poll.h>
#include <termios.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "doslib/dospattern.h"
#include "doslib/faults.h"
#include "doslib/sys.h"

namespace dos {

namespace {

// ---------------------------------------------------------------------------
// The system call table and its faults.

int CallOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int CallFcntlLock(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }

constexpr PosixSyscalls kLibraryCalls = {
    CallOpen,  ::close,  ::read,   ::write,   ::lseek,  ::ftruncate, ::fsync,
    CallFcntlLock, ::unlink, ::rename, ::statvfs, ::fchmod, ::fchown,
};
PosixSyscalls g_calls = kLibraryCalls;

FaultTable<static_cast<std::size_t>(PosixCall::kCount)> g_faults;

// True, with errno set, when an injected fault takes this call.
bool Faulted(PosixCall which) {
  int code = 0;
  if (!g_faults.Take(static_cast<std::size_t>(which), &code)) return false;
  errno = code;
  return true;
}

// Makes one call through the table, after its injected fault, trying again
// when a signal interrupted it.
template <class Fn, class... Args>
auto Call(PosixCall which, Fn fn, Args... args) -> decltype(fn(args...)) {
  if (Faulted(which)) return -1;
  decltype(fn(args...)) r;
  do r = fn(args...);
  while (r < 0 && errno == EINTR);
  return r;
}

int Open(const char* path, int flags, mode_t mode) { return Call(PosixCall::Open, g_calls.open, path, flags, mode); }
ssize_t Read(int fd, void* buf, size_t len) { return Call(PosixCall::Read, g_calls.read, fd, buf, len); }
ssize_t Write(int fd, const void* buf, size_t len, PosixCall which = PosixCall::Write) {
  return Call(which, g_calls.write, fd, buf, len);
}
int Ftruncate(int fd, off_t size) { return Call(PosixCall::Ftruncate, g_calls.ftruncate, fd, size); }
int Fsync(int fd) { return Call(PosixCall::Fsync, g_calls.fsync, fd); }
int FcntlLock(int fd, int cmd, struct flock* lock) { return Call(PosixCall::Fcntl, g_calls.fcntl_lock, fd, cmd, lock); }
int Fchown(int fd, uid_t owner, gid_t group) { return Call(PosixCall::Fchown, g_calls.fchown, fd, owner, group); }
int Fchmod(int fd, mode_t mode) { return Call(PosixCall::Fchmod, g_calls.fchmod, fd, mode); }

// ---------------------------------------------------------------------------
// The drive map.

constexpr int kDrives = 26;
constexpr int kDriveC = 2;
constexpr char kDriveVariable[] = "AREAROLL_DRIVE_";

struct DriveMap {
  bool ready = false;
  std::string root[kDrives];  // canonical host directory, empty when unmapped
  int current = kDriveC;
  std::string current_dir;  // below the current drive's root: "" or "A/B"
};
DriveMap g_map;

volatile std::sig_atomic_t g_stop = 0;

extern "C" void NoteStop(int) { g_stop = 1; }

// Whether dir lies inside root (both canonical), and the part below it.
bool Below(const std::string& root, const std::string& dir, std::string* rest) {
  if (root == "/") {
    *rest = dir.size() > 1 ? dir.substr(1) : std::string();
    return true;
  }
  if (dir.compare(0, root.size(), root) != 0) return false;
  if (dir.size() == root.size()) {
    rest->clear();
    return true;
  }
  if (dir[root.size()] != '/') return false;
  *rest = dir.substr(root.size() + 1);
  return true;
}

std::string Canonical(const char* path) {
  char* real = ::realpath(path, nullptr);
  if (real == nullptr) return {};
  std::string out(real);
  std::free(real);
  return out;
}

DosError BuildMap(DriveMap* map, std::string* error) {
  bool any = false;
  for (int d = 0; d < kDrives; ++d) {
    std::string variable = kDriveVariable;
    variable += static_cast<char>('A' + d);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr || *value == '\0') continue;
    any = true;
    std::string root = Canonical(value);
    struct stat facts {};
    if (root.empty() || ::stat(root.c_str(), &facts) != 0 || !S_ISDIR(facts.st_mode)) {
      int e = root.empty() ? errno : ENOTDIR;
      if (error != nullptr) {
        *error = variable + " names " + value + ", which is not a directory (" +
                 std::strerror(e) + ")";
      }
      return DosError::PathNotFound;
    }
    map->root[d] = root;
  }
  if (!any) map->root[kDriveC].assign(1, '/');

  std::string cwd = Canonical(".");
  if (cwd.empty()) {
    if (error != nullptr) *error = std::string("Cannot find the working directory (") +
                                   std::strerror(errno) + ")";
    return DosError::PathNotFound;
  }
  int best = -1;
  std::string best_rest;
  for (int d = 0; d < kDrives; ++d) {
    std::string rest;
    if (map->root[d].empty() || !Below(map->root[d], cwd, &rest)) continue;
    // The deepest root that holds the working directory wins.
    if (best < 0 || map->root[d].size() > map->root[best].size()) {
      best = d;
      best_rest = rest;
    }
  }
  if (best < 0) {
    if (error != nullptr) {
      *error = "The working directory " + cwd +
               " is on no drive: set AREAROLL_DRIVE_<letter> to a directory that holds it";
    }
    return DosError::PathNotFound;
  }
  map->current = best;
  map->current_dir = best_rest;
  map->ready = true;
  return DosError::None;
}

// The map, built on first use when PosixStartUp has not run (tests).
const DriveMap& Map() {
  if (!g_map.ready) {
    DriveMap map;
    if (BuildMap(&map, nullptr) == DosError::None) g_map = map;
    g_map.ready = true;
  }
  return g_map;
}

// ---------------------------------------------------------------------------
// DOS names to host paths.

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0;
}

// The entry of directory dir that stands for component: the exact name when
// it exists, else the first case-insensitive match in byte order, else the
// component itself.
std::string MatchComponent(const std::string& dir, const std::string& component,
                           bool* found) {
  std::string exact = dir == "/" ? "/" + component : dir + "/" + component;
  if (Exists(exact)) {
    *found = true;
    return component;
  }
  *found = false;
  std::string best;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return component;
  while (const dirent* entry = ::readdir(stream)) {
    std::string_view name(entry->d_name);
    if (!SameIgnoringCase(name, component)) continue;
    if (!*found || name < best) best = std::string(name);
    *found = true;
  }
  ::closedir(stream);
  return *found ? best : component;
}

struct Resolved {
  bool ok = false;           // the name lies on a mapped drive
  bool dir_missing = false;  // a directory on the way does not exist
  std::string path;          // the host path
  std::string dir;           // the host directory that holds it
  std::string last;          // the last component as given ("" for a root)
};

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Resolves a DOS name. With keep_last the last component is not matched
// against the directory (a search pattern).
Resolved Resolve(const char* name, bool keep_last = false) {
  Resolved out;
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

  // Names are mostly given as they stand on the disk: one look at the whole
  // name then does for a look at every directory on the way.
  bool exact = !keep_last && !given.empty() &&
               std::none_of(given.begin(), given.end(), [](const std::string& c) { return c == "." || c == ".."; });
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
    for (const auto& p : parts) here = Join(here, p);
    if (last && keep_last) {
      parts.push_back(c);
      out.last = c;
      break;
    }
    bool found = false;
    std::string host = dir_missing ? c : MatchComponent(here, c, &found);
    if (!found && !last) dir_missing = true;
    parts.push_back(host);
    if (last) out.last = c;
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
  return out;
}

// errno for a failed call on r: a missing file in a missing directory is a
// missing path.
int PathErrno(int e, const Resolved& r) { return e == ENOENT && r.dir_missing ? ENOTDIR : e; }

// ---------------------------------------------------------------------------
// Handles.

DosError HandleFromFd(int fd, Handle* out) {
  if (fd > INT16_MAX) {
    g_calls.close(fd);
    return DosError::TooManyOpenFiles;
  }
  *out = static_cast<Handle>(fd);
  return DosError::None;
}

DosError OpenResolved(const char* name, int flags, PosixContext context, Handle* out) {
  Resolved r = Resolve(name);
  if (!r.ok) return DosError::PathNotFound;
  int fd = Open(r.path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return ErrorFromErrno(PathErrno(errno, r), context);
  struct stat facts {};
  if (::fstat(fd, &facts) == 0 && S_ISDIR(facts.st_mode)) {
    g_calls.close(fd);
    return DosError::AccessDenied;
  }
  return HandleFromFd(fd, out);
}

// ---------------------------------------------------------------------------
// Searches.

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
bool IsNormalFile(const std::string& name, const std::string& path, struct stat* facts) {
  if (name.empty() || name[0] == '.') return false;
  return ::stat(path.c_str(), facts) == 0 && S_ISREG(facts->st_mode);
}

std::vector<SysFound> g_matches;
std::size_t g_next_match = 0;

}  // namespace

// ---------------------------------------------------------------------------
// sys-posix.h

DosError PosixStartUp(std::string* error) {
  DriveMap map;
  DosError e = BuildMap(&map, error);
  if (e != DosError::None) return e;
  g_map = map;

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, nullptr);
  ::sigaction(SIGHUP, &ignore, nullptr);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // No SA_RESTART: a SIGTERM ends a blocking key read; every other call
  // retries EINTR itself.
  struct sigaction stop {};
  stop.sa_handler = NoteStop;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTERM, &stop, nullptr);
  return DosError::None;
}

std::string PosixHostPath(const char* dos_name) {
  Resolved r = Resolve(dos_name);
  return r.ok ? r.path : std::string();
}

PosixSyscalls& PosixSyscallTable() { return g_calls; }

void PosixFailNth(PosixCall which, int nth, int errno_value, int times) {
  g_faults.FailNth(static_cast<std::size_t>(which), nth, errno_value, times);
}

void PosixResetFaults() {
  g_faults.Reset();
  g_calls = kLibraryCalls;
}

DosError ErrorFromErrno(int errno_value, PosixContext context) {
  using C = PosixContext;
  switch (errno_value) {
    case 0:
      return DosError::None;
    // Critical: DOS would have asked abort, retry or fail.
    case EIO:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case EREMOTEIO:
      return DosError::DeviceIo;
    case ENOMEDIUM:
      return DosError::DiskNotReady;
    case EMEDIUMTYPE:
      return DosError::MediaUnknown;
    case ETIMEDOUT:
      return DosError::DeviceTimeout;
    default:
      break;
  }
  switch (context) {
    case C::Lock:
      // A range that another open file holds: waited out above. Anything
      // else means the locks do not work here, and the write goes ahead.
      if (errno_value == EAGAIN || errno_value == EACCES) return DosError::LockViolation;
      if (errno_value == EBADF) return DosError::InvalidHandle;
      return DosError::LockUnsupported;
    case C::Replace:
      switch (errno_value) {
        case ENOENT: return DosError::FileNotFound;
        case ENOTDIR: return DosError::PathNotFound;
        case EXDEV: return DosError::NotSameDevice;
        case EEXIST:
        case ENOTEMPTY:
        case EISDIR:
        case EACCES:
        case EPERM:
        case EBUSY:
          return DosError::FileExists;
        case EROFS: return DosError::WriteProtected;
        case ENOSPC:
        case EDQUOT: return DosError::DiskFull;
        default: return DosError::IllegalFunction;
      }
    case C::Console:
      switch (errno_value) {
        case EPIPE:  // the reader has gone: the output is dropped
        case EAGAIN:
          return DosError::None;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return DosError::DiskFull;
        case EBADF: return DosError::InvalidHandle;
        default: return DosError::IllegalFunction;
      }
    default:
      break;
  }
  switch (errno_value) {
    case ENOENT: return DosError::FileNotFound;
    case ENOTDIR:
    case ELOOP: return DosError::PathNotFound;
    case ENAMETOOLONG: return DosError::BadName;
    case EMFILE:
    case ENFILE: return DosError::TooManyOpenFiles;
    case EBADF: return DosError::InvalidHandle;
    case EEXIST: return DosError::FileExists;
    case EXDEV: return DosError::NotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DosError::DiskFull;
    case EROFS:
      return context == C::Write ? DosError::WriteProtected : DosError::AccessDenied;
    // POSIX has no sharing conflicts: a refusal is final, never waited out.
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY: return DosError::AccessDenied;
    default: return DosError::IllegalFunction;
  }
}

// ---------------------------------------------------------------------------
// sys.h

// DOS allows 63 bytes; host paths are often longer, and the core's name
// buffers hold 255.
std::uint16_t SysNameLimit() { return 255; }

DosError SysOpen(const char* name, std::uint8_t mode, Handle* out) {
  int access;
  switch (mode & 7) {
    case 0: access = O_RDONLY; break;
    case 1: access = O_WRONLY; break;
    case 2: access = O_RDWR; break;
    default: return DosError::IllegalFunction;
  }
  // Deny-none is what POSIX always does; O_CLOEXEC stands for "not inherited".
  return OpenResolved(name, access, PosixContext::Open, out);
}

DosError SysCreate(const char* name, Handle* out) {
  return OpenResolved(name, O_RDWR | O_CREAT, PosixContext::Create, out);
}

DosError SysCreateNew(const char* name, Handle* out) {
  return OpenResolved(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, PosixContext::CreateNew, out);
}

DosError SysClose(Handle h) {
  if (h < 0) return DosError::InvalidHandle;
  // Linux releases the descriptor even when close fails, so an injected
  // fault closes it too; EINTR is no failure and must not be retried.
  int r = g_calls.close(h);
  if (Faulted(PosixCall::Close)) r = -1;
  if (r != 0 && errno != EINTR) return ErrorFromErrno(errno, PosixContext::Close);
  return DosError::None;
}

DosError SysSeek(Handle h, std::int32_t offset, std::uint8_t method, std::int32_t* pos) {
  int whence;
  switch (method) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return DosError::IllegalFunction;
  }
  if (h < 0) return DosError::InvalidHandle;
  off_t at = Faulted(PosixCall::Lseek) ? -1 : g_calls.lseek(h, offset, whence);
  if (at < 0) return ErrorFromErrno(errno, PosixContext::Seek);
  if (at > INT32_MAX) return DosError::IllegalFunction;
  *pos = static_cast<std::int32_t>(at);
  return DosError::None;
}

DosError SysRead(Handle h, std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) {
  *done = 0;
  if (h < 0) return DosError::InvalidHandle;
  ssize_t n = Read(h, buf, len);
  if (n < 0) return ErrorFromErrno(errno, PosixContext::Read);
  *done = static_cast<std::uint32_t>(n);
  return DosError::None;
}

DosError SysWrite(Handle h, const std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) {
  *done = 0;
  if (h < 0) return DosError::InvalidHandle;
  ssize_t n = Write(h, buf, len);
  if (n < 0) return ErrorFromErrno(errno, PosixContext::Write);
  *done = static_cast<std::uint32_t>(n);
  return DosError::None;
}

DosError SysTruncate(Handle h, std::int32_t size) {
  if (h < 0) return DosError::InvalidHandle;
  if (size < 0) return DosError::IllegalFunction;
  if (Ftruncate(h, size) != 0) return ErrorFromErrno(errno, PosixContext::Write);
  return DosError::None;
}

DosError SysSync(Handle h) {
  if (h < 0) return DosError::InvalidHandle;
  if (Fsync(h) != 0) {
    // A pipe or a device that cannot be flushed holds no data to lose.
    if (errno == EINVAL || errno == EROFS) return DosError::None;
    return ErrorFromErrno(errno, PosixContext::Write);
  }
  return DosError::None;
}

DosError SysLock(Handle h, std::uint32_t offset, std::uint32_t length, bool lock) {
  if (h < 0) return DosError::InvalidHandle;
  // POSIX reads a length of 0 as "to the end of the file"; DOS locks nothing.
  if (length == 0) return DosError::None;
  struct flock range {};
  range.l_type = lock ? F_WRLCK : F_UNLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(offset);
  range.l_len = static_cast<off_t>(length);
  range.l_pid = 0;  // required for open-file-description locks
  // OFD locks belong to the open file, as a DOS handle's locks do; classic
  // fcntl locks belong to the process and vanish when any descriptor of the
  // file is closed. Some file systems refuse OFD locks: fall back then.
  if (FcntlLock(h, F_OFD_SETLK, &range) == 0) return DosError::None;
  if (errno == EINVAL) {
    range.l_pid = 0;
    if (FcntlLock(h, F_SETLK, &range) == 0) return DosError::None;
  }
  return ErrorFromErrno(errno, PosixContext::Lock);
}

DosError SysDelete(const char* name) {
  Resolved r = Resolve(name);
  if (!r.ok) return DosError::PathNotFound;
  if (Faulted(PosixCall::Unlink) || g_calls.unlink(r.path.c_str()) != 0) {
    return ErrorFromErrno(PathErrno(errno, r), PosixContext::Delete);
  }
  return DosError::None;
}

DosError SysReplace(const char* from, const char* to) {
  Resolved a = Resolve(from);
  Resolved b = Resolve(to);
  if (!a.ok || !b.ok) return DosError::PathNotFound;
  // rename(2) puts from in to's place atomically: to exists at every moment.
  if (Faulted(PosixCall::Rename) || g_calls.rename(a.path.c_str(), b.path.c_str()) != 0) {
    int e = errno;
    if (e == ENOENT && (a.dir_missing || b.dir_missing)) e = ENOTDIR;
    return ErrorFromErrno(e, PosixContext::Replace);
  }
  return DosError::None;
}

DosError SysCopyAccess(const char* model, Handle h) {
  if (h < 0) return DosError::InvalidHandle;
  Resolved r = Resolve(model);
  if (!r.ok) return DosError::PathNotFound;
  struct stat facts {};
  if (::stat(r.path.c_str(), &facts) != 0) {
    return ErrorFromErrno(PathErrno(errno, r), PosixContext::CopyAccess);
  }
  // The owner first: a change of owner may clear the set-id bits. Only a
  // privileged process may give a file away; the group alone may still go.
  if (Fchown(h, facts.st_uid, facts.st_gid) != 0) {
    if (errno != EPERM) return ErrorFromErrno(errno, PosixContext::CopyAccess);
    if (Fchown(h, static_cast<uid_t>(-1), facts.st_gid) != 0 && errno != EPERM) {
      return ErrorFromErrno(errno, PosixContext::CopyAccess);
    }
  }
  if (Fchmod(h, facts.st_mode & 07777) != 0) {
    return ErrorFromErrno(errno, PosixContext::CopyAccess);
  }
  return DosError::None;
}

DosError SysStat(const char* name, SysFileFacts* facts) {
  *facts = {};
  Resolved r = Resolve(name);
  if (!r.ok) return DosError::None;
  struct stat st {};
  if (::stat(r.path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return DosError::None;
    return ErrorFromErrno(errno, PosixContext::Name);
  }
  facts->exists = true;
  facts->directory = S_ISDIR(st.st_mode);
  facts->size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(st.st_size);
  return DosError::None;
}

DosError SysSameDisk(const char* a, const char* b, bool* same) {
  *same = false;
  Resolved ra = Resolve(a);
  Resolved rb = Resolve(b);
  if (!ra.ok || !rb.ok) return DosError::PathNotFound;
  struct stat fa {}, fb {};
  if (::stat(ra.dir.c_str(), &fa) != 0) return ErrorFromErrno(PathErrno(errno, ra), PosixContext::Name);
  if (::stat(rb.dir.c_str(), &fb) != 0) return ErrorFromErrno(PathErrno(errno, rb), PosixContext::Name);
  *same = fa.st_dev == fb.st_dev;
  return DosError::None;
}

DosError SysFreeSpace(const char* name, std::int32_t* bytes) {
  *bytes = 0;
  Resolved r = Resolve(name);
  if (!r.ok) return DosError::PathNotFound;
  struct statvfs facts {};
  if (Faulted(PosixCall::Statvfs) || g_calls.statvfs(r.dir.c_str(), &facts) != 0) {
    int e = errno == ENOENT ? ENOTDIR : errno;  // it is the directory that is missing
    return ErrorFromErrno(e, PosixContext::Name);
  }
  unsigned long long free_bytes =
      static_cast<unsigned long long>(facts.f_bavail) * static_cast<unsigned long long>(facts.f_frsize);
  *bytes = free_bytes > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(free_bytes);
  return DosError::None;
}

DosError SysFindFirst(const char* pattern, SysFound* found) {
  g_matches.clear();
  g_next_match = 0;
  Resolved r = Resolve(pattern, true);
  if (!r.ok) return DosError::PathNotFound;
  if (r.dir_missing) return DosError::PathNotFound;
  if (r.last.empty() || r.last == "." || r.last == "..") return DosError::FileNotFound;

  struct stat facts {};
  if (!HasWildcards(r.last)) {
    // A plain name: found through the same case-insensitive match as an open.
    bool exists = false;
    std::string host = MatchComponent(r.dir, r.last, &exists);
    if (exists && IsNormalFile(host, Join(r.dir, host), &facts)) {
      g_matches.push_back(FoundFrom(host, facts));
    }
  } else {
    DIR* stream = ::opendir(r.dir.c_str());
    if (stream == nullptr) return ErrorFromErrno(errno == ENOENT ? ENOTDIR : errno, PosixContext::Name);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
      std::string name(entry->d_name);
      if (name[0] == '.' || !MatchesPattern(r.last, name)) continue;
      names.push_back(name);
    }
    ::closedir(stream);
    // Directory order differs between file systems; a sorted one is stable.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      if (IsNormalFile(name, Join(r.dir, name), &facts)) g_matches.push_back(FoundFrom(name, facts));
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

std::uint8_t SysCurrentDrive() { return static_cast<std::uint8_t>(Map().current); }

DosError SysConsoleWrite(const std::uint8_t* bytes, std::uint16_t len) {
  std::size_t left = len;
  while (left > 0) {
    ssize_t n = Write(STDOUT_FILENO, bytes, left, PosixCall::ConsoleWrite);
    if (n < 0) {
      if (errno == EAGAIN) {
        // A non-blocking terminal or pipe: wait until it takes more.
        struct pollfd out {STDOUT_FILENO, POLLOUT, 0};
        if (::poll(&out, 1, 1000) > 0) continue;
      }
      return ErrorFromErrno(errno, PosixContext::Console);
    }
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  return DosError::None;
}

bool SysConsoleInteractive() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1; }

void SysReadKey() {
  ::tcflush(STDIN_FILENO, TCIFLUSH);
  struct termios saved {};
  bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    struct termios raw = saved;
    // Without ISIG, Ctrl-C and Ctrl-\ are keys like any other, not signals.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  unsigned char key = 0;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR && g_stop == 0) {
  }
  // TCSAFLUSH: the rest of a key that sends several bytes (an arrow) goes too.
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
}

std::uint16_t SysTicks() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // 18.2 ticks a second: 182 ticks every 10 000 ms.
  auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
            static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint16_t>(ms * 182u / 10000u);
}

void SysIdle() {
  struct timespec pause {0, 1000000};
  ::nanosleep(&pause, nullptr);
}

bool SysGetEnv(const char* name, char* out, std::uint16_t cap) {
  const char* value = std::getenv(name);
  if (value == nullptr) return false;
  if (cap == 0) return true;
  std::size_t n = std::min<std::size_t>(std::strlen(value), cap - 1u);
  std::memcpy(out, value, n);
  out[n] = '\0';
  return true;
}

bool SysStopRequested() { return g_stop != 0; }

void SysExit(std::uint8_t code) { ::_exit(code); }

}  // namespace dos
