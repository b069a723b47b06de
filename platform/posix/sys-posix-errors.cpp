// The errno map of the POSIX backend: the one place where errno values
// become DosErrors.
#include <cerrno>

#include "platform/posix/sys-posix-internal.h"
#include "platform/posix/sys-posix.h"

namespace dos {

namespace {

DosError MapErrno(int errno_value, PosixContext context) {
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
    case ENOMEM:
      return DosError::InsufficientMemory;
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

}  // namespace

DosError ErrorFromErrno(int errno_value, PosixContext context) {
  DosError error = MapErrno(errno_value, context);
  // The failed call that this error comes of, with its path and the
  // system's own message, for the operator.
  if (error != DosError::None) posix::KeepCallDetail(error);
  return error;
}

}  // namespace dos
