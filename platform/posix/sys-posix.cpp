// platform/sys.h over POSIX (Linux): DOS names resolved through a drive map
// onto host directories, handles that are file descriptors, region locks that
// are open-file-description locks. The files sys-posix-*.cpp hold the rest:
// the seam of system calls, the drive map, names, searches, the errno map and
// the console.
#include "platform/posix/sys-posix.h"

#include <linux/capability.h>
#include <sys/syscall.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/sys-posix-internal.h"
#include "platform/sys.h"

namespace dos {

namespace {

using posix::PathErrno;
using posix::Resolve;
using posix::Resolved;

DosError HandleFromFd(int fd, bool read_only, Handle* out) {
  if (fd > INT16_MAX) {
    posix::Close(fd);
    return DosError::TooManyOpenFiles;
  }
  posix::KeepHandle(fd, read_only);
  *out = static_cast<Handle>(fd);
  return DosError::None;
}

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// What a name that is no regular file is, for the operator.
std::string KindOf(const struct stat& facts) {
  if (S_ISDIR(facts.st_mode)) return "a directory";
  if (S_ISFIFO(facts.st_mode)) return "a named pipe";
  if (S_ISCHR(facts.st_mode)) return "a character device";
  if (S_ISBLK(facts.st_mode)) return "a block device";
  if (S_ISSOCK(facts.st_mode)) return "a socket";
  if (S_ISLNK(facts.st_mode)) return "a symbolic link to nothing";
  return "no regular file";
}

// Refuses path, which is there but is no regular file (facts), before
// anything is written to it; keeps what it is for the error report.
DosError NotRegular(std::string_view call, const std::string& path, const struct stat& facts) {
  posix::KeepConditionDetail(DosError::NotRegularFile, std::string(call) + " " + path + ": " + KindOf(facts));
  return DosError::NotRegularFile;
}

// After an open of r failed with e: a name that is there all the same is a
// symbolic link to nothing (ENOENT) or a pipe without a reader (ENXIO).
bool ThereAfterAll(int e, const Resolved& r, struct stat* facts) {
  if (e != ENXIO && !(e == ENOENT && r.found)) return false;
  return posix::Lstat(r.path.c_str(), facts) == 0 && !S_ISREG(facts->st_mode);
}

// Opens r, never waiting for a pipe's other end or a device (O_NONBLOCK,
// cleared once the file is known to be a regular one). With O_CREAT and
// without O_EXCL the last component is not followed when it is a symbolic
// link: only a link to a file that is there is opened, through the link, and
// the file that a link to nothing names is never made. O_EXCL makes a new
// regular file or nothing.
int OpenRegular(const Resolved& r, int flags, int* error) {
  const int nonblock = (flags & O_EXCL) != 0 ? 0 : O_NONBLOCK;
  int fd = posix::Open(r.path.c_str(), flags | O_CLOEXEC | nonblock, 0666);
  if (fd < 0 && errno == ELOOP && (flags & O_CREAT) != 0 && nonblock != 0) {
    fd = posix::Open(r.path.c_str(), (flags & ~(O_CREAT | O_NOFOLLOW)) | O_CLOEXEC | nonblock, 0);
  }
  *error = fd < 0 ? errno : 0;
  return fd;
}

// Closes fd after a failed call (errno e) and maps e.
DosError CloseAfter(int fd, int e, PosixContext context) {
  posix::Close(fd);
  errno = e;
  return ErrorFromErrno(e, context);
}

// Whether this process may give any file to anyone (CAP_CHOWN): a
// refusal with EPERM is then the file system's, which cannot store the
// owner, not the process's.
bool MayGiveFilesAway() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_CHOWN)].effective & CAP_TO_MASK(CAP_CHOWN)) != 0;
}

// Whether the refusal e of a change of owner says that the file system holds
// no other owner (FAT, many FUSE file systems, some network shares). Such a
// file system shows one owner for every file; where it shows another all
// the same, the file keeps it, and the operator hears so once a run.
bool KeepsNoOwner(int e) {
  if (e == ENOSYS || e == EOPNOTSUPP) return true;
  return e == EPERM && MayGiveFilesAway();
}

bool g_owner_noted = false;

void NoteOwnerKept(const std::string& dir, int e) {
  if (g_owner_noted) return;
  g_owner_noted = true;
  const std::string line = "arearoll: " + dir + " holds no other owner (" + std::strerror(e) +
                           "): the files that this run makes keep the one they have\n";
  posix::WriteConsole(STDERR_FILENO, PosixCall::NoticeWrite, reinterpret_cast<const std::uint8_t*>(line.data()),
                      line.size());
}

// Gives the file open as fd, whose facts are file, the owner and group
// where they differ from its own: a call that would change nothing is not
// made. errno of the call that failed, 0 when the file has them, or keeps
// its own on a file system that holds no other (dir names it in the note).
int GiveOwner(int fd, const struct stat& file, uid_t owner, gid_t group, const std::string& dir) {
  const uid_t new_owner = file.st_uid == owner ? static_cast<uid_t>(-1) : owner;
  const gid_t new_group = file.st_gid == group ? static_cast<gid_t>(-1) : group;
  if (new_owner == static_cast<uid_t>(-1) && new_group == static_cast<gid_t>(-1)) return 0;
  if (posix::Fchown(fd, new_owner, new_group) == 0) return 0;
  const int e = errno;
  if (!KeepsNoOwner(e)) return e;
  NoteOwnerKept(dir, e);
  return 0;
}

// A file that root makes on the BBS's drive takes the owner and group of
// the directory it is made in: the BBS's own user runs the nodes and the next
// run, and must be able to write it. Its mode bits are the umask's, as ever.
// errno of the call that failed, 0 when the file is handed over or has the
// directory's owner and group already.
int HandOver(int fd, const Resolved& r) {
  if (::geteuid() != 0) return 0;
  struct stat dir {};
  if (posix::Stat(r.dir.c_str(), &dir) != 0) return errno;
  struct stat file {};
  if (posix::Fstat(fd, &file) != 0) return errno;
  return GiveOwner(fd, file, dir.st_uid, dir.st_gid, r.dir);
}

// Whether the file just made as fd is the one that the way to r, judged
// again, leads to: None, LinkRefused, or the error of a call that failed.
DosError MadeWhereJudged(int fd, const Resolved& r) {
  posix::Reached again;
  if (const DosError e = posix::GuardWay(r, true, &again); e != DosError::None) return e;
  struct stat made {};
  if (posix::Fstat(fd, &made) != 0) return ErrorFromErrno(errno, PosixContext::Name);
  if (again.there && made.st_dev == again.facts.st_dev && made.st_ino == again.facts.st_ino) return DosError::None;
  posix::KeepConditionDetail(DosError::LinkRefused, "open " + r.path + ": its way changed while it was made");
  return DosError::LinkRefused;
}

DosError OpenResolved(const char* name, int flags, PosixContext context, Handle* out) {
  Resolved r = Resolve(name);
  if (!r.ok) return DosError::PathNotFound;
  // The table of the directory's names answers for a name that is there,
  // without a call.
  if ((flags & O_EXCL) != 0 && r.found) return ErrorFromErrno(EEXIST, context);
  // Root writes through no link that another user could have planted.
  posix::Reached judged;
  if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) != 0) {
    if (const DosError refused = posix::GuardWay(r, true, &judged); refused != DosError::None) return refused;
  }
  int e = 0;
  int fd = OpenRegular(r, flags, &e);
  if (fd < 0) {
    const DosError mapped = ErrorFromErrno(PathErrno(e, r), context);
    struct stat there {};
    if (ThereAfterAll(e, r, &there)) {
      posix::NoteExists(r);
      return NotRegular("open", r.path, there);
    }
    if (e == EEXIST) posix::NoteExists(r);
    if (e == ENOENT && r.found) posix::NoteRemoved(r);
    return mapped;
  }
  if ((flags & O_CREAT) != 0 && !r.found) {
    posix::NoteMade(r);
    // A file made where the judged way did not lead (a directory on the way
    // swapped for a link meanwhile) is neither handed over nor written, and
    // a file that cannot be handed over is not left behind as root's.
    DosError refused = judged.judged && !judged.there ? MadeWhereJudged(fd, r) : DosError::None;
    if (refused == DosError::None) {
      if (const int e = HandOver(fd, r); e != 0) refused = ErrorFromErrno(e, context);
    }
    if (refused != DosError::None) {
      posix::Close(fd);
      if (posix::Unlink(r.path.c_str()) == 0) posix::NoteRemoved(r);
      return refused;
    }
  }
  if ((flags & O_EXCL) == 0) {
    struct stat facts {};
    if (posix::Fstat(fd, &facts) != 0) return CloseAfter(fd, errno, context);
    // DOS opens no directory; anything else that is no regular file a DOS
    // disk cannot hold.
    if (!S_ISREG(facts.st_mode)) {
      posix::Close(fd);
      return S_ISDIR(facts.st_mode) ? DosError::AccessDenied : NotRegular("open", r.path, facts);
    }
    // The file opened is the one whose way was judged: a link swapped in
    // between leads elsewhere.
    if (judged.judged && judged.there &&
        (facts.st_dev != judged.facts.st_dev || facts.st_ino != judged.facts.st_ino)) {
      posix::Close(fd);
      posix::KeepConditionDetail(DosError::LinkRefused, "open " + r.path + ": its way changed while it was opened");
      return DosError::LinkRefused;
    }
    // DOS's read-only attribute: a file that no one may write is refused for
    // writing, even where the process could (root). A file that the open made
    // keeps whatever the umask gave it.
    if (context == PosixContext::Open && (flags & O_ACCMODE) != O_RDONLY && (facts.st_mode & kWriteBits) == 0) {
      posix::Close(fd);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(facts.st_mode & 07777));
      posix::KeepConditionDetail(DosError::AccessDenied,
                                 "open " + r.path + ": read-only: its mode " + mode + " lets no one write it");
      return DosError::AccessDenied;
    }
    if (posix::SetFlags(fd, 0) != 0) return CloseAfter(fd, errno, context);
  }
  return HandleFromFd(fd, (flags & O_ACCMODE) == O_RDONLY, out);
}

// Renames a to b, and tells the tables of names.
DosError RenameResolved(const Resolved& a, const Resolved& b) {
  posix::Reached judged;
  if (const DosError refused = posix::GuardWay(a, false, &judged); refused != DosError::None) return refused;
  if (posix::Rename(a.path.c_str(), b.path.c_str()) != 0) {
    int e = errno;
    if (e == ENOENT && (a.dir_missing || b.dir_missing)) e = ENOTDIR;
    return ErrorFromErrno(e, PosixContext::Replace);
  }
  posix::NoteRemoved(a);
  posix::NoteMade(b);
  return DosError::None;
}

}  // namespace

// DOS allows 63 bytes; host paths are often longer, and the core's name
// buffers hold 255.
std::uint16_t SysNameLimit() { return 255; }

DosError SysOpen(const char* name, std::uint8_t mode, Handle* out) try {
  int access;
  switch (mode & 7) {
    case 0: access = O_RDONLY; break;
    case 1: access = O_WRONLY; break;
    case 2: access = O_RDWR; break;
    default: return DosError::IllegalFunction;
  }
  // Deny-none is what POSIX always does; O_CLOEXEC stands for "not inherited".
  return OpenResolved(name, access, PosixContext::Open, out);
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysCreate(const char* name, Handle* out) try {
  return OpenResolved(name, O_RDWR | O_CREAT | O_NOFOLLOW, PosixContext::Create, out);
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysCreateNew(const char* name, Handle* out) try {
  return OpenResolved(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, PosixContext::CreateNew, out);
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysClose(Handle h) try {
  if (h < 0) return DosError::InvalidHandle;
  posix::EndWatchOf(h);
  posix::DropHandle(h);
  // Linux releases the descriptor even when close fails, so an injected
  // fault closes it too; EINTR is no failure and must not be retried.
  int r = posix::Close(h);
  if (r != 0 && errno != EINTR) return ErrorFromErrno(errno, PosixContext::Close);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysSeek(Handle h, std::int32_t offset, std::uint8_t method, std::int32_t* pos) try {
  int whence;
  switch (method) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return DosError::IllegalFunction;
  }
  if (h < 0) return DosError::InvalidHandle;
  off_t at = posix::HandleSeek(h, offset, whence);
  if (at < 0) return ErrorFromErrno(errno, PosixContext::Seek);
  if (at > INT32_MAX) return DosError::IllegalFunction;
  *pos = static_cast<std::int32_t>(at);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysRead(Handle h, std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) try {
  *done = 0;
  if (h < 0) return DosError::InvalidHandle;
  ssize_t n = posix::HandleRead(h, buf, len);
  if (n < 0) return ErrorFromErrno(errno, PosixContext::Read);
  *done = static_cast<std::uint32_t>(n);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysWrite(Handle h, const std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) try {
  *done = 0;
  if (h < 0) return DosError::InvalidHandle;
  ssize_t n = posix::HandleWrite(h, buf, len);
  if (n < 0) return ErrorFromErrno(errno, PosixContext::Write);
  *done = static_cast<std::uint32_t>(n);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysAppend(Handle h, const std::uint8_t* buf, std::uint32_t len, std::uint32_t* done) try {
  *done = 0;
  if (h < 0) return DosError::InvalidHandle;
  ssize_t n = posix::HandleAppend(h, buf, len);
  if (n < 0) return ErrorFromErrno(errno, PosixContext::Write);
  *done = static_cast<std::uint32_t>(n);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysTruncate(Handle h, std::int32_t size) try {
  if (h < 0) return DosError::InvalidHandle;
  if (size < 0) return DosError::IllegalFunction;
  if (posix::Ftruncate(h, size) != 0) return ErrorFromErrno(errno, PosixContext::Write);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysSync(Handle h) try {
  if (h < 0) return DosError::InvalidHandle;
  if (posix::Fsync(h) != 0) {
    // A pipe or a device that cannot be flushed holds no data to lose.
    if (errno == EINVAL || errno == EROFS) return DosError::None;
    return ErrorFromErrno(errno, PosixContext::Write);
  }
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

void SysStartSync(Handle h, std::int32_t pos, std::int32_t bytes) {
  // Only a hint: a file system without the call (EINVAL, ENOSYS), or one
  // that refuses it, is flushed by SysSync all the same.
  if (h >= 0 && bytes > 0) (void)posix::StartWriteOut(h, pos, bytes);
}

DosError SysLock(Handle h, std::uint32_t offset, std::uint32_t length, bool lock) try {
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
  if (posix::FcntlLock(h, F_OFD_SETLK, &range) == 0) return DosError::None;
  // A handle open for reading only (a file being watched, SysWatchOpenings)
  // keeps writers out with a read lock.
  if (errno == EBADF && lock) {
    range.l_type = F_RDLCK;
    if (posix::FcntlLock(h, F_OFD_SETLK, &range) == 0) return DosError::None;
  }
  if (errno == EINVAL) {
    range.l_pid = 0;
    if (posix::FcntlLock(h, F_SETLK, &range) == 0) return DosError::None;
  }
  return ErrorFromErrno(errno, PosixContext::Lock);
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysDelete(const char* name) try {
  Resolved r = Resolve(name);
  if (!r.ok) return DosError::PathNotFound;
  // The name itself is removed, never what a link there points to.
  posix::Reached judged;
  if (const DosError refused = posix::GuardWay(r, false, &judged); refused != DosError::None) return refused;
  int e = posix::Unlink(r.path.c_str()) == 0 ? 0 : errno;
  if (e == 0 || (e == ENOENT && r.found)) posix::NoteRemoved(r);
  if (e != 0) return ErrorFromErrno(PathErrno(e, r), PosixContext::Delete);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysReplace(const char* from, const char* to) try {
  Resolved a = Resolve(from);
  Resolved b = Resolve(to);
  if (!a.ok || !b.ok) return DosError::PathNotFound;
  // A symbolic link stays: the file that it points to is replaced, where
  // root may follow the link.
  posix::Reached judged;
  if (const DosError refused = posix::GuardWay(b, true, &judged); refused != DosError::None) return refused;
  posix::FollowLink(b);
  // rename(2) puts from in to's place atomically: to exists at every moment.
  return RenameResolved(a, b);
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

// rename(2) leaves every descriptor of the old file open on its bytes.
bool SysReplaceKeepsOpenFile() { return true; }

DosError SysCopyAccess(const char* model, Handle h) try {
  if (h < 0) return DosError::InvalidHandle;
  Resolved r = Resolve(model);
  if (!r.ok) return DosError::PathNotFound;
  struct stat facts {};
  if (posix::Stat(r.path.c_str(), &facts) != 0) {
    return ErrorFromErrno(PathErrno(errno, r), PosixContext::CopyAccess);
  }
  struct stat own {};
  if (posix::Fstat(h, &own) != 0) return ErrorFromErrno(errno, PosixContext::CopyAccess);
  // The owner first: a change of owner may clear the set-id bits. Only a
  // privileged process may give a file away; the group alone may still go.
  if (own.st_uid != facts.st_uid || own.st_gid != facts.st_gid) {
    int e = GiveOwner(h, own, facts.st_uid, facts.st_gid, r.dir);
    if (e == EPERM && own.st_uid != facts.st_uid && own.st_gid != facts.st_gid) {
      e = posix::Fchown(h, static_cast<uid_t>(-1), facts.st_gid) == 0 ? 0 : errno;
    }
    if (e != 0 && e != EPERM) return ErrorFromErrno(e, PosixContext::CopyAccess);
    if (posix::Fstat(h, &own) != 0) return ErrorFromErrno(errno, PosixContext::CopyAccess);
  }
  if ((own.st_mode & 07777) != (facts.st_mode & 07777) && posix::Fchmod(h, facts.st_mode & 07777) != 0) {
    return ErrorFromErrno(errno, PosixContext::CopyAccess);
  }
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysStat(const char* name, SysFileFacts* facts) try {
  *facts = {};
  Resolved r = Resolve(name);
  if (!r.ok) return DosError::None;
  struct stat st {};
  if (posix::Stat(r.path.c_str(), &st) != 0) {
    // A symbolic link to nothing is there, as a name that is no regular file.
    if (errno == ENOENT && r.found && posix::Lstat(r.path.c_str(), &st) == 0) {
      facts->exists = true;
      NotRegular("stat", r.path, st);
      return DosError::None;
    }
    if (errno == ENOENT || errno == ENOTDIR) return DosError::None;
    return ErrorFromErrno(errno, PosixContext::Name);
  }
  facts->exists = true;
  facts->directory = S_ISDIR(st.st_mode);
  facts->regular = S_ISREG(st.st_mode);
  if (!facts->regular && !facts->directory) NotRegular("stat", r.path, st);
  facts->size = static_cast<std::int64_t>(st.st_size);
  // Asked of the system, which knows the process's rights (root's too).
  facts->unwritable = facts->directory && ::access(r.path.c_str(), W_OK | X_OK) != 0;
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysSameDisk(const char* a, const char* b, bool* same) try {
  *same = false;
  Resolved ra = Resolve(a);
  Resolved rb = Resolve(b);
  if (!ra.ok || !rb.ok) return DosError::PathNotFound;
  // b is replaced where SysReplace replaces it: through a symbolic link.
  posix::FollowLink(rb);
  struct stat fa {}, fb {};
  if (posix::Stat(ra.dir.c_str(), &fa) != 0) return ErrorFromErrno(PathErrno(errno, ra), PosixContext::Name);
  if (posix::Stat(rb.dir.c_str(), &fb) != 0) return ErrorFromErrno(PathErrno(errno, rb), PosixContext::Name);
  *same = fa.st_dev == fb.st_dev;
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysFreeSpace(const char* name, std::int32_t* bytes) try {
  *bytes = 0;
  Resolved r = Resolve(name);
  if (!r.ok) return DosError::PathNotFound;
  struct statvfs facts {};
  if (posix::Statvfs(r.dir.c_str(), &facts) != 0) {
    int e = errno == ENOENT ? ENOTDIR : errno;  // it is the directory that is missing
    return ErrorFromErrno(e, PosixContext::Name);
  }
  // A file system that shows no blocks at all (some FUSE file systems, FAT
  // through fusefat) gives no figures: it bounds nothing here, and a write
  // that finds it full fails as ever.
  const bool no_figures = facts.f_blocks == 0 && facts.f_bfree == 0 && facts.f_bavail == 0;
  unsigned long long free_bytes =
      no_figures ? ULLONG_MAX
                 : static_cast<unsigned long long>(facts.f_bavail) * static_cast<unsigned long long>(facts.f_frsize);
  *bytes = free_bytes > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(free_bytes);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysRename(const char* from, const char* to) try {
  posix::Resolved a = posix::Resolve(from);
  posix::Resolved b = posix::Resolve(to);
  if (!a.ok || !b.ok) return DosError::PathNotFound;
  struct stat facts {};
  if (posix::Lstat(b.path.c_str(), &facts) == 0) {
    posix::NoteExists(b);
    return DosError::FileExists;
  }
  posix::Reached judged;
  if (const DosError refused = posix::GuardWay(b, false, &judged); refused != DosError::None) return refused;
  return RenameResolved(a, b);
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysTryCreate(const char* name, bool* tried) try {
  *tried = false;
  posix::Resolved r = posix::Resolve(name);
  if (!r.ok || r.dir_missing) return DosError::None;
  posix::Reached judged;
  if (const DosError refused = posix::GuardWay(r, false, &judged); refused != DosError::None) {
    *tried = true;
    return refused;
  }
  // An unnamed file of the directory (O_TMPFILE): no name is made, and
  // neither the directory nor its time changes. A file system or a kernel
  // that has no such files says so, and the caller tries with a name.
  const int fd = posix::Open(r.dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int e = errno;
    if (e == EOPNOTSUPP || e == EISDIR) return DosError::None;
    *tried = true;
    return ErrorFromErrno(e, PosixContext::CreateNew);
  }
  *tried = true;
  if (posix::Close(fd) != 0 && errno != EINTR) return ErrorFromErrno(errno, PosixContext::Close);
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

// rename(2) replaces in one step: nothing is ever kept aside.
bool SysAsideName(const char*, char*, std::uint16_t) { return false; }

// The old file stays open across the rename instead (SysReplaceKeepsOpenFile).
DosError SysKeepAside(const char*) { return DosError::IllegalFunction; }

bool SysSameFile(const char* a, const char* b) {
  struct stat x {}, y {};
  return ::stat(a, &x) == 0 && ::stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

DosError SysSyncDir(const char* name) try {
  posix::Resolved r = posix::ResolveKnown(name);
  if (!r.ok) return DosError::PathNotFound;
  // The directory that changed is the one of the file that a link points to.
  posix::FollowLink(r);
  // A new name, a removed one, a renamed one: on Linux only an fsync of the
  // directory itself puts the change on the disk.
  int fd = posix::Open(r.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return ErrorFromErrno(errno == ENOENT ? ENOTDIR : errno, PosixContext::Name);
  DosError e = DosError::None;
  if (posix::Fsync(fd) != 0 && errno != EINVAL && errno != EROFS) e = ErrorFromErrno(errno, PosixContext::Write);
  if (posix::Close(fd) != 0 && e == DosError::None && errno != EINTR) e = ErrorFromErrno(errno, PosixContext::Close);
  return e;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

DosError SysCurrentDir(char* out, std::uint16_t cap) try {
  const std::string& below = posix::Map().current_dir;
  if (cap < below.size() + 2u) return DosError::BadName;
  std::size_t n = 0;
  out[n++] = '\\';
  for (char c : below) out[n++] = c == '/' ? '\\' : c;
  out[n] = '\0';
  return DosError::None;
} catch (const std::bad_alloc&) {
  return DosError::InsufficientMemory;
}

}  // namespace dos
