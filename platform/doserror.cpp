/*
 * Maps each DosError to a fixed English text for the error report. The texts are string literals,
 * so a returned view stays valid for the whole run and needs no buffer.
 */
#include "platform/doserror.h"

namespace dos {

std::string_view ErrorText(DosError e) {
  // With no default label here, a compiler that warns of unhandled enumerators can point out a new
  // DosError that has no text yet.
  switch (e) {
    case DosError::None: return "No error";
    case DosError::FileNotFound: return "File not found";
    case DosError::PathNotFound: return "Path not found";
    case DosError::TooManyOpenFiles: return "Too many files";
    // Reads the same as AccessDenied, LockViolation and WriteProtected, yet IsConflict holds for
    // this one and LockViolation, and IsCritical for WriteProtected. Decide on the enum value,
    // since the text cannot tell them apart.
    case DosError::SharingConflict: return "Permission denied";
    case DosError::AccessDenied: return "Permission denied";
    case DosError::InvalidHandle: return "Bad file number";
    case DosError::BadName: return "Bad file name";
    case DosError::LockViolation: return "Permission denied";
    case DosError::LockUnsupported: return "Illegal function call";
    case DosError::DiskFull: return "Disk full";
    case DosError::NotSameDevice: return "Rename across disks";
    case DosError::FileExists: return "File already exists";
    case DosError::WaitGivenUp: return "Gave up waiting for another node";
    case DosError::Stopped: return "Run stopped";
    case DosError::RunWaitGivenUp: return "Gave up waiting for another run";
    case DosError::RunMayBeGoing: return "Another run may be going";
    case DosError::ChangedSinceRun: return "Files changed since a cut-off run";
    case DosError::MovedOnSinceRun: return "Files changed since the last run";
    case DosError::RunRecordUnfit: return "Run record refused";
    case DosError::IllegalFunction: return "Illegal function call";
    case DosError::NotRegularFile: return "is not a regular file";
    case DosError::LinkRefused: return "Link refused";
    case DosError::DiskNotReady: return "Disk not ready";
    case DosError::WriteProtected: return "Permission denied";
    case DosError::MediaUnknown: return "Disk-media error";
    case DosError::UnitUnknown: return "Device unavailable";
    case DosError::WriteFault: return "Device fault";
    case DosError::DeviceTimeout: return "Device timeout";
    case DosError::OutOfPaper: return "Out of paper";
    case DosError::DeviceIo: return "Device I/O error";
    case DosError::InsufficientMemory: return "Insufficient memory";
  }
  // Reached only by a value that is none of the enumerators, such as an integer cast to DosError;
  // it then reads like DeviceIo.
  return "Device I/O error";
}

}  // namespace dos
