// The watch on a file's openings (SysWatchOpenings): a read lease.
//
// Linux tells the holder of a read lease, with SIGIO, when any process
// opens the file for writing or truncates it, and keeps that opening waiting
// until the holder lets the lease go or the system's lease-break-time has
// passed. A lease is granted only while nobody, this process included, has
// the file open for writing: the descriptor is first put back open for
// reading only. The watch trusts only local file systems: there every
// opening, a file server's for a node on another machine too, goes through
// this kernel; a network or FUSE file system may be written elsewhere.
//
// The signal handler lets the lease go at once (the opening goes on, the
// watch has seen it), except during a hold (SysHoldOpenings), when it only
// notes when the opening came: the file then stays as it was until
// SysEndWatch, or until the lease-break-time is nearly up.
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/sys-posix-internal.h"
#include "platform/sys.h"

namespace dos {

namespace {

// The file systems whose every opening this kernel sees.
constexpr unsigned long kLocalFileSystems[] = {
    EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, TMPFS_MAGIC, MSDOS_SUPER_MAGIC, F2FS_SUPER_MAGIC,
};

// A waiting opening is trusted to wait only this much less than the
// lease-break-time, after which the system lets it through by itself.
constexpr std::int64_t kBreakMarginNs = 1'000'000'000;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;

volatile sig_atomic_t g_fd = -1;
volatile sig_atomic_t g_hold = 0;
volatile sig_atomic_t g_opened = 1;
volatile sig_atomic_t g_waiting = 0;
struct timespec g_waiting_since {};
std::int64_t g_trusted_wait_ns = 0;
bool g_handler = false;

void OnOpening(int) {
  const int saved = errno;
  const int fd = g_fd;
  if (fd >= 0 && g_opened == 0 && g_waiting == 0) {
    if (g_hold != 0) {
      clock_gettime(CLOCK_MONOTONIC, &g_waiting_since);
      g_waiting = 1;
    } else {
      fcntl(fd, F_SETLEASE, F_UNLCK);
      g_opened = 1;
    }
  }
  errno = saved;
}

std::int64_t Ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec; }

bool LocalFileSystem(int fd) {
  struct statfs facts {};
  if (posix::Fstatfs(fd, &facts) != 0) return false;
  for (unsigned long kind : kLocalFileSystems) {
    if (static_cast<unsigned long>(facts.f_type) == kind) return true;
  }
  return false;
}

// The system's lease-break-time, in seconds; 0 where it cannot be read.
std::int64_t LeaseBreakSeconds() {
  const int fd = posix::Open("/proc/sys/fs/lease-break-time", O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  char text[24] = {};
  const ssize_t n = posix::Read(fd, text, sizeof text - 1);
  posix::Close(fd);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long long seconds = std::strtoll(text, &end, 10);
  return end != text && seconds > 0 ? seconds : 0;
}

// Puts h back open for reading only, on the same file.
bool ReadOnly(int h) {
  const std::string self = "/proc/self/fd/" + std::to_string(h);
  const int ro = posix::Open(self.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (ro < 0) return false;
  struct stat a {};
  struct stat b {};
  bool same = posix::Fstat(h, &a) == 0 && posix::Fstat(ro, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
              S_ISREG(a.st_mode);
  if (same) same = posix::Dup3(ro, h) == h;
  posix::Close(ro);
  return same;
}

}  // namespace

bool SysWatchOpenings(Handle h) try {
  SysEndWatch();
  if (h < 0 || !LocalFileSystem(h)) return false;
  if (!g_handler) {
    struct sigaction on {};
    on.sa_handler = OnOpening;
    on.sa_flags = SA_RESTART;
    sigemptyset(&on.sa_mask);
    if (posix::Sigaction(SIGIO, &on) != 0) return false;
    g_handler = true;
  }
  if (!ReadOnly(h)) return false;
  g_hold = 0;
  g_waiting = 0;
  g_opened = 0;
  g_fd = h;
  if (posix::SetLease(h, F_RDLCK) != 0) {
    g_fd = -1;
    g_opened = 1;
    return false;
  }
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

SysWatch SysWatchState() {
  if (g_fd < 0 || g_opened != 0) return SysWatch::Opened;
  if (g_waiting == 0) return SysWatch::Quiet;
  // Read only when an opening waits, which is seldom.
  if (g_trusted_wait_ns == 0) g_trusted_wait_ns = std::max<std::int64_t>(LeaseBreakSeconds() * kNsPerSecond - kBreakMarginNs, -1);
  struct timespec now {};
  if (g_trusted_wait_ns < 0 || posix::ClockGettime(CLOCK_MONOTONIC, &now) != 0) return SysWatch::Opened;
  return Ns(now) - Ns(g_waiting_since) < g_trusted_wait_ns ? SysWatch::Waiting : SysWatch::Opened;
}

void SysHoldOpenings() { g_hold = 1; }

void SysEndWatch() {
  const int fd = g_fd;
  g_fd = -1;
  g_hold = 0;
  g_waiting = 0;
  g_opened = 1;
  if (fd >= 0) posix::SetLease(fd, F_UNLCK);
}

namespace posix {

void EndWatchOf(int fd) {
  if (fd >= 0 && g_fd == fd) SysEndWatch();
}

}  // namespace posix

}  // namespace dos
