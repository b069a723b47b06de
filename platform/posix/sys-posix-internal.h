// What the files of the POSIX backend share: the calls through the seam, the
// drive map, resolved names and the signal state. Not for use above doslib/.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix/sys-posix.h"

// Each Sys call of the backend that may allocate (names, tables, the details
// of errors) catches std::bad_alloc and returns InsufficientMemory, which
// ends the run through the error report like a critical error; these files
// alone of the core build with exceptions.

namespace dos::posix {

// ---------------------------------------------------------------------------
// The seam (sys-posix-calls.cpp). Every system call of the backend is made
// through one of these: each counts, is shown to the observer, may be the one
// that kills the process, takes its injected fault, and is tried again when a
// signal interrupted it (but close and ReadOnce are not). fd is -1 and path
// nullptr where the call has none.

int Open(const char* path, int flags, mode_t mode);
// Makes the close even when a fault is injected: Linux releases the
// descriptor even when close fails, and a test must not leak it.
int Close(int fd);
ssize_t Read(int fd, void* buf, size_t len);
ssize_t Pread(int fd, void* buf, size_t len, off_t offset);
// One read that a signal may end (EINTR is returned, not retried).
ssize_t ReadOnce(int fd, void* buf, size_t len);
// which is Write for files, ConsoleWrite or NoticeWrite for the console.
ssize_t Write(int fd, const void* buf, size_t len, PosixCall which = PosixCall::Write);
ssize_t Pwrite(int fd, const void* buf, size_t len, off_t offset);
off_t Lseek(int fd, off_t offset, int whence);
int Ftruncate(int fd, off_t size);
int Fsync(int fd);
// sync_file_range(fd, offset, bytes, SYNC_FILE_RANGE_WRITE): starts writing
// out the range, without waiting.
int StartWriteOut(int fd, off_t offset, off_t bytes);
int FcntlLock(int fd, int cmd, struct flock* lock);
// fcntl(fd, F_SETFL, flags).
int SetFlags(int fd, int flags);
int Unlink(const char* path);
int Rename(const char* from, const char* to);
int Statvfs(const char* path, struct statvfs* facts);
int Stat(const char* path, struct stat* facts);
int Lstat(const char* path, struct stat* facts);
int Fstat(int fd, struct stat* facts);
int Fchmod(int fd, mode_t mode);
int Fchown(int fd, uid_t owner, gid_t group);
DIR* Opendir(const char* path);
// nullptr at the end of the directory (errno 0) and on failure (errno set).
// path is the directory's, for the observer.
const struct dirent* Readdir(DIR* stream, const char* path);
int Closedir(DIR* stream, const char* path);
// The canonical path, empty on failure (errno set).
std::string Realpath(const char* path);
// What the symbolic link path holds, empty on failure (errno set).
std::string Readlink(const char* path);
// The working directory, empty on failure (errno set).
std::string Getcwd();
int Poll(struct pollfd* fds, nfds_t count, int timeout_ms);
// Whether fd is a terminal; false also when the call fails.
bool Isatty(int fd);
int Tcflush(int fd, int queue);
int Tcgetattr(int fd, struct termios* facts);
int Tcsetattr(int fd, int when, const struct termios* facts);
int ClockGettime(clockid_t clock, struct timespec* now);
int Nanosleep(const struct timespec* pause);
int Sigaction(int signal_number, const struct sigaction* action);
int Fstatfs(int fd, struct statfs* facts);
// dup3(from, to, O_CLOEXEC).
int Dup3(int from, int to);
// fcntl(fd, F_SETLEASE, type).
int SetLease(int fd, int type);

// The last call through the seam, when it failed: its kind, its host path
// (for a descriptor, the path it was opened by) and errno.
struct FailedCall {
  bool failed = false;
  PosixCall which = PosixCall::Open;
  int errno_value = 0;
  std::string path;
};
const FailedCall& LastFailedCall();
// The host path that fd was opened by ("standard output" and so on for the
// standard descriptors); empty when the seam did not open it.
std::string DescriptorPath(int fd);
// The C library's name of a kind of call: "open", "fsync".
std::string_view CallName(PosixCall which);

// ---------------------------------------------------------------------------
// The detail of an error for the operator (sys-posix-detail.cpp).

// Keeps, for SysFailureDetail, that error came of the last failed call.
void KeepCallDetail(DosError error);
// Keeps, for SysFailureDetail, that error was met for a reason that no
// system call gave, said in words.
void KeepConditionDetail(DosError error, const std::string& condition);

// ---------------------------------------------------------------------------
// Handles (sys-posix-handles.cpp): the file pointer that the backend keeps
// for a regular file, and reads ahead for one open only for reading. Each
// call is as its namesake (-1 with errno on failure); descriptors that are
// not kept use the host's pointer.

void KeepHandle(int fd, bool read_only);
void DropHandle(int fd);
// Ends the watch on fd's openings, if it has one (sys-posix-watch.cpp).
void EndWatchOf(int fd);
off_t HandleSeek(int fd, off_t offset, int whence);
ssize_t HandleRead(int fd, void* buf, size_t len);
ssize_t HandleWrite(int fd, const void* buf, size_t len);
// A write at the end of the file, in one step.
ssize_t HandleAppend(int fd, const void* buf, size_t len);

// ---------------------------------------------------------------------------
// The drive map (sys-posix-drives.cpp).

inline constexpr int kDrives = 26;
inline constexpr int kDriveC = 2;

struct DriveMap {
  bool ready = false;
  std::string root[kDrives];  // canonical host directory, empty when unmapped
  int current = kDriveC;
  std::string current_dir;  // below the current drive's root: "" or "A/B"
};

// The map, built on first use when PosixStartUp has not run (tests).
const DriveMap& Map();

// ---------------------------------------------------------------------------
// DOS names on the host (sys-posix-names.cpp).

char Lower(char c);
bool SameIgnoringCase(std::string_view a, std::string_view b);
std::string Join(const std::string& dir, const std::string& name);
// The directory part of a host path ("/" for a file in the root).
std::string DirectoryOf(const std::string& path);

struct Resolved {
  bool ok = false;           // the name lies on a mapped drive
  bool dir_missing = false;  // a directory on the way does not exist
  bool found = false;        // the last component names an entry of dir
  bool checked = false;      // not found, and dir was looked at for it just now
  std::string path;          // the host path
  std::string dir;           // the host directory that holds it
  std::string last;          // the last component as given ("" for a root)
  bool host_file = false;    // the list file as the shell named it: used as it is
};

// Resolves a DOS name. With keep_last the last component is not matched
// against the directory (a search pattern).
Resolved Resolve(const char* name, bool keep_last = false);
// Resolve, for a call that needs the directory that holds the name: a last
// component that the table of that directory's names does not hold (a file
// just renamed away, say) is not looked for again, which would read the
// directory anew.
Resolved ResolveKnown(const char* name);

// The entry of directory dir that stands for component: the exact name when
// there is one, else the first case-insensitive match in byte order, else the
// component itself; *found tells whether there was one.
std::string MatchComponent(const std::string& dir, const std::string& component, bool* found);

// What the backend did to the names of r.dir, for the table of its names:
// r's file was made, found to exist after all, or removed.
void NoteMade(const Resolved& r);
void NoteExists(const Resolved& r);
void NoteRemoved(const Resolved& r);

// Forgets every directory that this run resolved and read (a new drive map).
void ForgetNames();
// Makes r stand for the file that it names when that is a symbolic link: its
// canonical path, in the directory that holds it.
void FollowLink(Resolved& r);

// errno for a failed call on r: a missing file in a missing directory is a
// missing path.
int PathErrno(int e, const Resolved& r);

// ---------------------------------------------------------------------------
// Links met by a run as root (sys-posix-links.cpp): see the top of that file.

// What the way to a name leads to.
struct Reached {
  bool judged = false;  // the way was walked and holds
  bool there = false;   // something lies at its end
  struct stat facts {};  // what lies there, links followed as the walk followed them
};
// A link that the rule refuses: a symbolic link (link, owner) to target of
// target_owner, or a file of several names (link, target_owner) in the
// directory target of owner.
struct Refusal {
  bool refused = false;
  bool hard = false;
  std::string link;
  std::string target;
  uid_t owner = 0;
  uid_t target_owner = 0;
};
// Whether the process is root, for whom the rule holds.
bool GuardsLinks();
// For root, judges the way to r from its drive's root down: None,
// LinkRefused (the detail kept, *refusal filled where given), or the error
// of a call that failed. follow_last follows a link in the last component
// too, and judges a file of several names there (an open for writing, a
// create, a replace through a link); a removal or a rename does not follow
// it. None at once for a process that is not root, with reached->judged
// false. A check (SysCheckWay) walks from where it found the way to r's
// directory to lead before, in this run.
DosError GuardWay(const Resolved& r, bool follow_last, Reached* reached, Refusal* refusal = nullptr,
                  bool check = false);
// Forgets the ways that the checks walked (a new drive map).
void ForgetCheckedWays();

// ---------------------------------------------------------------------------
// The console and the signals (sys-posix-console.cpp).

// Writes all of bytes to fd, standard output (which ConsoleWrite) or standard
// error (which NoticeWrite), waiting where the terminal or pipe is full.
DosError WriteConsole(int fd, PosixCall which, const std::uint8_t* bytes, std::size_t len);

// SIGINT, SIGQUIT, SIGHUP, SIGPIPE and SIGXFSZ ignored, SIGTERM noted for
// SysStopRequested().
void InstallSignals();

}  // namespace dos::posix
