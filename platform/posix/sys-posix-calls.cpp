// The seam of the POSIX backend: the table of system calls, and the wrappers
// through which the backend makes every call, each through the hosted seam
// (platform/seam.h) where tests count calls and inject faults.
#include <fcntl.h>
#include <signal.h>
#include <sys/vfs.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/seam.h"
#include "platform/posix/sys-posix-internal.h"

namespace dos {

namespace {

// open and fcntl are variadic in the C library.
int LibraryOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int LibraryFcntlLock(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }
int LibraryFcntlFlags(int fd, int cmd, int flags) { return ::fcntl(fd, cmd, flags); }

constexpr PosixSyscalls kLibraryCalls = {
    .open = LibraryOpen,
    .close = ::close,
    .read = ::read,
    .pread = ::pread,
    .write = ::write,
    .pwrite = ::pwrite,
    .lseek = ::lseek,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .sync_file_range = ::sync_file_range,
    .fcntl_lock = LibraryFcntlLock,
    .fcntl_flags = LibraryFcntlFlags,
    .unlink = ::unlink,
    .rename = ::rename,
    .statvfs = ::statvfs,
    .stat = ::stat,
    .lstat = ::lstat,
    .fstat = ::fstat,
    .fchmod = ::fchmod,
    .fchown = ::fchown,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .realpath = ::realpath,
    .readlink = ::readlink,
    .getcwd = ::getcwd,
    .poll = ::poll,
    .isatty = ::isatty,
    .tcflush = ::tcflush,
    .tcgetattr = ::tcgetattr,
    .tcsetattr = ::tcsetattr,
    .clock_gettime = ::clock_gettime,
    .nanosleep = ::nanosleep,
    .sigaction = ::sigaction,
    .fstatfs = ::fstatfs,
    .dup3 = ::dup3,
};
PosixSyscalls g_calls = kLibraryCalls;

static_assert(kPosixCallKinds <= static_cast<int>(kSeamKinds));

PosixCallObserver g_observer = nullptr;

// The seam's observer, which hands each call on as the backend's kind.
void ObserveCall(int which, std::intptr_t fd, const char* path) {
  g_observer(static_cast<PosixCall>(which), static_cast<int>(fd), path);
}

// Counts a call that is about to be made, shows it to the observer, kills
// the process where a test asked for it, and tells whether an injected fault
// takes the call instead (errno set).
bool Enter(PosixCall which, int fd, const char* path) {
  int code = 0;
  if (!SeamEnter(static_cast<int>(which), fd, path, &code)) return false;
  errno = code;
  return true;
}

template <class R>
bool Failed(R r) {
  if constexpr (std::is_pointer_v<R>) {
    return r == nullptr;
  } else {
    return r < 0;
  }
}

template <class R>
R Failure() {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return -1;
  }
}

// The host path of each descriptor that Open gave, for the error report.
std::vector<std::string> g_fd_paths;

// The last call, when it failed, for the error report.
posix::FailedCall g_last_failure;

// Keeps the outcome of a call for the error report; errno stays as it is.
void NoteOutcome(PosixCall which, int fd, const char* path, bool failed) {
  if (!failed) {
    g_last_failure.failed = false;
    return;
  }
  int e = errno;
  g_last_failure.failed = true;
  g_last_failure.which = which;
  g_last_failure.errno_value = e;
  g_last_failure.path = path != nullptr ? std::string(path) : posix::DescriptorPath(fd);
  errno = e;
}

// Makes one call through the table, after its injected fault, trying again
// when a signal interrupted it.
template <class Fn, class... Args>
auto Call(PosixCall which, int fd, const char* path, Fn fn, Args... args) -> decltype(fn(args...)) {
  using R = decltype(fn(args...));
  R r;
  if (Enter(which, fd, path)) {
    r = Failure<R>();
  } else {
    do r = fn(args...);
    while (Failed(r) && errno == EINTR);
  }
  NoteOutcome(which, fd, path, Failed(r));
  return r;
}

// A result that the C library allocated, as a string.
std::string Taken(char* text) {
  if (text == nullptr) return {};
  std::string out(text);
  std::free(text);
  return out;
}

}  // namespace

namespace posix {

using C = PosixCall;

int Open(const char* path, int flags, mode_t mode) {
  int fd = Call(C::Open, -1, path, g_calls.open, path, flags, mode);
  if (fd >= 0) {
    if (g_fd_paths.size() <= static_cast<std::size_t>(fd)) g_fd_paths.resize(static_cast<std::size_t>(fd) + 1);
    g_fd_paths[static_cast<std::size_t>(fd)] = path;
  }
  return fd;
}

int Close(int fd) {
  bool faulted = Enter(C::Close, fd, nullptr);
  int fault = errno;
  // EINTR is no failure of close and must not be retried: the descriptor is
  // gone either way.
  int r = g_calls.close(fd);
  if (faulted) {
    errno = fault;
    r = -1;
  }
  NoteOutcome(C::Close, fd, nullptr, r != 0 && errno != EINTR);
  if (fd >= 0 && static_cast<std::size_t>(fd) < g_fd_paths.size()) g_fd_paths[static_cast<std::size_t>(fd)].clear();
  return r;
}

ssize_t Read(int fd, void* buf, size_t len) { return Call(C::Read, fd, nullptr, g_calls.read, fd, buf, len); }

ssize_t Pread(int fd, void* buf, size_t len, off_t offset) {
  return Call(C::Read, fd, nullptr, g_calls.pread, fd, buf, len, offset);
}

ssize_t ReadOnce(int fd, void* buf, size_t len) {
  ssize_t n = Enter(C::ConsoleRead, fd, nullptr) ? -1 : g_calls.read(fd, buf, len);
  NoteOutcome(C::ConsoleRead, fd, nullptr, n < 0);
  return n;
}

ssize_t Write(int fd, const void* buf, size_t len, PosixCall which) {
  return Call(which, fd, nullptr, g_calls.write, fd, buf, len);
}

ssize_t Pwrite(int fd, const void* buf, size_t len, off_t offset) {
  return Call(C::Write, fd, nullptr, g_calls.pwrite, fd, buf, len, offset);
}

off_t Lseek(int fd, off_t offset, int whence) { return Call(C::Lseek, fd, nullptr, g_calls.lseek, fd, offset, whence); }
int Ftruncate(int fd, off_t size) { return Call(C::Ftruncate, fd, nullptr, g_calls.ftruncate, fd, size); }
int Fsync(int fd) { return Call(C::Fsync, fd, nullptr, g_calls.fsync, fd); }
int StartWriteOut(int fd, off_t offset, off_t bytes) {
  return Call(C::SyncRange, fd, nullptr, g_calls.sync_file_range, fd, offset, bytes,
              static_cast<unsigned int>(SYNC_FILE_RANGE_WRITE));
}

int FcntlLock(int fd, int cmd, struct flock* lock) {
  return Call(C::Fcntl, fd, nullptr, g_calls.fcntl_lock, fd, cmd, lock);
}

int SetFlags(int fd, int flags) { return Call(C::SetFlags, fd, nullptr, g_calls.fcntl_flags, fd, F_SETFL, flags); }

int Unlink(const char* path) { return Call(C::Unlink, -1, path, g_calls.unlink, path); }
int Rename(const char* from, const char* to) { return Call(C::Rename, -1, from, g_calls.rename, from, to); }

int Statvfs(const char* path, struct statvfs* facts) {
  return Call(C::Statvfs, -1, path, g_calls.statvfs, path, facts);
}

int Stat(const char* path, struct stat* facts) { return Call(C::Stat, -1, path, g_calls.stat, path, facts); }
int Lstat(const char* path, struct stat* facts) { return Call(C::Lstat, -1, path, g_calls.lstat, path, facts); }
int Fstat(int fd, struct stat* facts) { return Call(C::Fstat, fd, nullptr, g_calls.fstat, fd, facts); }
int Fchmod(int fd, mode_t mode) { return Call(C::Fchmod, fd, nullptr, g_calls.fchmod, fd, mode); }

int Fchown(int fd, uid_t owner, gid_t group) {
  return Call(C::Fchown, fd, nullptr, g_calls.fchown, fd, owner, group);
}

DIR* Opendir(const char* path) { return Call(C::Opendir, -1, path, g_calls.opendir, path); }

const struct dirent* Readdir(DIR* stream, const char* path) {
  // readdir keeps errno at the end of the directory and sets it on failure.
  errno = 0;
  return Call(C::Readdir, -1, path, g_calls.readdir, stream);
}

int Closedir(DIR* stream, const char* path) { return Call(C::Closedir, -1, path, g_calls.closedir, stream); }

std::string Realpath(const char* path) {
  return Taken(Call(C::Realpath, -1, path, g_calls.realpath, path, static_cast<char*>(nullptr)));
}

std::string Readlink(const char* path) {
  // A link holds at most PATH_MAX bytes; a longer one is refused, as the
  // system refuses to follow it.
  std::string text(PATH_MAX + 1, '\0');
  const ssize_t n = Call(C::Readlink, -1, path, g_calls.readlink, path, text.data(), text.size());
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) >= text.size()) {
    errno = ENAMETOOLONG;
    return {};
  }
  text.resize(static_cast<std::size_t>(n));
  return text;
}

std::string Getcwd() {
  // With no buffer, the C library allocates one of the size needed.
  return Taken(Call(C::Getcwd, -1, nullptr, g_calls.getcwd, static_cast<char*>(nullptr), size_t{0}));
}

int Poll(struct pollfd* fds, nfds_t count, int timeout_ms) {
  return Call(C::Poll, count > 0 ? fds[0].fd : -1, nullptr, g_calls.poll, fds, count, timeout_ms);
}

bool Isatty(int fd) { return Call(C::Isatty, fd, nullptr, g_calls.isatty, fd) == 1; }
int Tcflush(int fd, int queue) { return Call(C::Tcflush, fd, nullptr, g_calls.tcflush, fd, queue); }

int Tcgetattr(int fd, struct termios* facts) {
  return Call(C::Tcgetattr, fd, nullptr, g_calls.tcgetattr, fd, facts);
}

int Tcsetattr(int fd, int when, const struct termios* facts) {
  return Call(C::Tcsetattr, fd, nullptr, g_calls.tcsetattr, fd, when, facts);
}

int ClockGettime(clockid_t clock, struct timespec* now) {
  return Call(C::ClockGettime, -1, nullptr, g_calls.clock_gettime, clock, now);
}

int Nanosleep(const struct timespec* pause) {
  return Call(C::Nanosleep, -1, nullptr, g_calls.nanosleep, pause, static_cast<struct timespec*>(nullptr));
}

int Sigaction(int signal_number, const struct sigaction* action) {
  return Call(C::Sigaction, -1, nullptr, g_calls.sigaction, signal_number, action,
              static_cast<struct sigaction*>(nullptr));
}

int Fstatfs(int fd, struct statfs* facts) { return Call(C::Fstatfs, fd, nullptr, g_calls.fstatfs, fd, facts); }
int Dup3(int from, int to) { return Call(C::Dup, to, nullptr, g_calls.dup3, from, to, O_CLOEXEC); }
int SetLease(int fd, int type) { return Call(C::Lease, fd, nullptr, g_calls.fcntl_flags, fd, F_SETLEASE, type); }

std::string DescriptorPath(int fd) {
  switch (fd) {
    case STDIN_FILENO: return "standard input";
    case STDOUT_FILENO: return "standard output";
    case STDERR_FILENO: return "standard error";
    default: break;
  }
  if (fd < 0 || static_cast<std::size_t>(fd) >= g_fd_paths.size()) return {};
  return g_fd_paths[static_cast<std::size_t>(fd)];
}

const FailedCall& LastFailedCall() { return g_last_failure; }

std::string_view CallName(PosixCall which) {
  // In the order of PosixCall; the console's reads and writes are reads and
  // writes.
  static constexpr std::string_view kNames[] = {
      "open",   "close",     "read",      "read",      "write",      "write",   "write",
      "lseek",  "ftruncate", "fsync",     "sync_file_range",           "fcntl",   "fcntl",
      "unlink", "rename",
      "statvfs", "stat",     "lstat",     "fstat",     "fchmod",     "fchown",  "opendir",
      "readdir", "closedir", "realpath",  "readlink", "getcwd",    "poll",       "isatty",  "tcflush",
      "tcgetattr", "tcsetattr", "clock_gettime", "nanosleep", "sigaction",
      "fstatfs", "dup3", "fcntl",
  };
  static_assert(std::size(kNames) == kPosixCallKinds);
  return kNames[static_cast<int>(which)];
}

}  // namespace posix

PosixSyscalls& PosixSyscallTable() { return g_calls; }

void PosixFailNth(PosixCall which, int nth, int errno_value, int times) {
  SeamFailNth(static_cast<int>(which), nth, errno_value, times);
}

std::uint64_t PosixCallCount() { return SeamCallCount(); }

void PosixFailAtCall(std::uint64_t nth, int errno_value) { SeamFailAtCall(nth, errno_value); }

void PosixKillAtCall(std::uint64_t nth) { SeamKillAtCall(nth); }

void PosixObserveCalls(PosixCallObserver observer) {
  g_observer = observer;
  SeamObserve(observer != nullptr ? ObserveCall : nullptr);
}

void PosixResetFaults() {
  SeamReset();
  g_observer = nullptr;
  g_calls = kLibraryCalls;
}

[[noreturn]] void SeamKillProcess() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(128 + SIGKILL);  // not reached: SIGKILL cannot be caught
}

}  // namespace dos
