// Host-only parts of the POSIX backend of doslib/sys.h: start-up of the drive
// map and the signals, and the seam through which tests make system calls fail.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "doslib/doserror.h"

namespace dos {

// Builds the drive map from AREAROLL_DRIVE_A .. AREAROLL_DRIVE_Z and the
// working directory, and installs the signal handling of the run: SIGINT,
// SIGHUP and SIGPIPE ignored, SIGTERM noted for SysStopRequested(). Without
// any AREAROLL_DRIVE_<L>, C: is the host's "/". On failure (a root that is no
// directory, a working directory on no mapped drive) *error says why and the
// map is left as it was. May be called again, after changing the environment
// or the working directory.
DosError PosixStartUp(std::string* error);

// The host directory that a DOS name stands for, as the backend resolves it
// (exact match of each component first, else the first case-insensitive one);
// empty when the name lies on no mapped drive.
std::string PosixHostPath(const char* dos_name);

// The system calls that the backend makes, for fault injection.
enum class PosixCall {
  Open,
  Close,
  Read,
  Write,         // writes to files
  ConsoleWrite,  // writes to standard output (through the table's write)
  Lseek,
  Ftruncate,
  Fsync,
  Fcntl,
  Unlink,
  Rename,
  Statvfs,
  Fchmod,
  Fchown,
  kCount,
};

// The table through which the backend makes those calls, after the injected
// faults (PosixFailNth) have had their turn. A test may replace an entry; the
// defaults are the C library's functions.
struct PosixSyscalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t len);
  ssize_t (*write)(int fd, const void* buf, size_t len);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t size);
  int (*fsync)(int fd);
  int (*fcntl_lock)(int fd, int cmd, struct flock* lock);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  int (*statvfs)(const char* path, struct statvfs* facts);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
};
PosixSyscalls& PosixSyscallTable();

// Makes calls of kind which fail with errno_value: the nth one from now
// (1 = the next), and the times - 1 after it. times <= 0 fails every call
// from the nth on.
void PosixFailNth(PosixCall which, int nth, int errno_value, int times = 1);
// Clears every injected fault and puts the C library back into the table.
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
DosError ErrorFromErrno(int errno_value, PosixContext context);

}  // namespace dos
