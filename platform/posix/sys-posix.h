// Host-only parts of the POSIX backend of platform/sys.h: start-up of the drive
// map and the signals, and the seam through which tests make system calls fail.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/doserror.h"

namespace dos {

// Builds the drive map from AREAROLL_DRIVE_A .. AREAROLL_DRIVE_Z and the
// working directory, and installs the signal handling of the run: SIGINT,
// SIGQUIT, SIGHUP, SIGPIPE and SIGXFSZ ignored, SIGTERM noted for
// SysStopRequested(). Without
// any AREAROLL_DRIVE_<L>, C: is the host's "/". On failure (a root that is no
// directory, a working directory on no mapped drive) *error says why and the
// map is left as it was. May be called again, after changing the environment
// or the working directory.
DosError PosixStartUp(std::string* error);

// Lets the list file be named as the shell passed it: when argument (the
// list path as typed, before the run upper-cases it) names an existing
// regular file, absolute or relative to the working directory, the run's
// name for the list, which is argument in capitals, stands for that file as
// it is, even outside every mapped drive. Otherwise names resolve as ever.
void PosixUseHostListFile(const std::string& argument);

// The host directory that a DOS name stands for, as the backend resolves it
// (exact match of each component first, else the first case-insensitive one);
// empty when the name lies on no mapped drive.
std::string PosixHostPath(const char* dos_name);

// The system calls that the backend makes, by kind. Every one of them goes
// through the table below and the seam (platform/seam.h); only _exit does
// not. The Posix* calls below are the seam's, with the backend's kinds.
enum class PosixCall {
  Open,
  Close,
  Read,          // reads of files (read and pread)
  ConsoleRead,   // the key read from standard input
  Write,         // writes to files (write and pwrite)
  ConsoleWrite,  // writes to standard output
  NoticeWrite,   // writes to standard error
  Lseek,
  Ftruncate,
  Fsync,
  SyncRange,     // sync_file_range: a file's writing out started early
  Fcntl,         // locks
  SetFlags,      // fcntl F_SETFL: appending on or off
  Unlink,
  Rename,
  Statvfs,
  Stat,
  Lstat,
  Fstat,
  Fchmod,
  Fchown,
  Opendir,
  Readdir,
  Closedir,
  Realpath,
  Readlink,
  Getcwd,
  Poll,
  Isatty,
  Tcflush,
  Tcgetattr,
  Tcsetattr,
  ClockGettime,
  Nanosleep,
  Sigaction,
  Fstatfs,
  Dup,           // dup3: a descriptor put in the place of another
  Lease,         // fcntl F_SETLEASE: the watch on a file's openings
};
inline constexpr int kPosixCallKinds = static_cast<int>(PosixCall::Lease) + 1;

// The table through which the backend makes those calls, after the injected
// faults have had their turn. A test may replace an entry; the defaults are
// the C library's functions. Regular files are read and written at the
// position that the backend keeps for each handle (pread, pwrite), so that a
// seek from the start costs no call; everything else goes through read and
// write at the file pointer.
struct PosixSyscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t len);
  ssize_t (*pread)(int fd, void* buf, size_t len, off_t offset);
  ssize_t (*write)(int fd, const void* buf, size_t len);
  ssize_t (*pwrite)(int fd, const void* buf, size_t len, off_t offset);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t size);
  int (*fsync)(int fd);
  int (*sync_file_range)(int fd, off_t offset, off_t bytes, unsigned int flags);
  int (*fcntl_lock)(int fd, int cmd, struct flock* lock);
  int (*fcntl_flags)(int fd, int cmd, int flags);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  int (*statvfs)(const char* path, struct statvfs* facts);
  int (*stat)(const char* path, struct stat* facts);
  int (*lstat)(const char* path, struct stat* facts);
  int (*fstat)(int fd, struct stat* facts);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* stream);
  int (*closedir)(DIR* stream);
  char* (*realpath)(const char* path, char* resolved);
  ssize_t (*readlink)(const char* path, char* buf, size_t len);
  char* (*getcwd)(char* buf, size_t size);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeout_ms);
  int (*isatty)(int fd);
  int (*tcflush)(int fd, int queue);
  int (*tcgetattr)(int fd, struct termios* facts);
  int (*tcsetattr)(int fd, int when, const struct termios* facts);
  int (*clock_gettime)(clockid_t clock, struct timespec* now);
  int (*nanosleep)(const struct timespec* pause, struct timespec* left);
  int (*sigaction)(int signal_number, const struct sigaction* action, struct sigaction* old);
  int (*fstatfs)(int fd, struct statfs* facts);
  int (*dup3)(int from, int to, int flags);
};
PosixSyscalls& PosixSyscallTable();

// Makes calls of kind which fail with errno_value: the nth one from now
// (1 = the next), and the times - 1 after it. times <= 0 fails every call
// from the nth on. A failed call is not made (close excepted: the descriptor
// is released, as Linux does when close fails).
void PosixFailNth(PosixCall which, int nth, int errno_value, int times = 1);
// The number of calls made through the table, of every kind, since the last
// PosixResetFaults (calls that an injected fault took count too).
std::uint64_t PosixCallCount();
// The nth call through the table from now (1 = the next), whatever its kind,
// fails once with errno_value.
void PosixFailAtCall(std::uint64_t nth, int errno_value);
// Just before the nth call through the table from now is made, the process
// sends itself SIGKILL: a crash at that point of the run.
void PosixKillAtCall(std::uint64_t nth);
// Called before every call through the table, with its kind, its descriptor
// (or -1) and its host path (or nullptr); nullptr stops the calls.
using PosixCallObserver = void (*)(PosixCall which, int fd, const char* path);
void PosixObserveCalls(PosixCallObserver observer);
// Clears every injected fault, the kill, the observer and the count, and puts
// the C library back into the table.
void PosixResetFaults();

// What a failed call means, by the service that made it. The one place where
// errno values become DosErrors.
enum class PosixContext {
  Open,       // open of an existing file
  Create,     // open with O_CREAT
  CreateNew,  // open with O_CREAT | O_EXCL
  Close,
  Read,
  Write,      // write, ftruncate, fsync
  Seek,
  Lock,
  Delete,
  Replace,
  Name,       // stat, statvfs, find: looking at a name
  CopyAccess,
  Console,
};
// Keeps the failed call that an error comes of for SysFailureDetail, too.
DosError ErrorFromErrno(int errno_value, PosixContext context);

}  // namespace dos
