// What the host and Windows builds say on standard error beside the texts
// that DOS prints: where a DOS name lies on the host, and why a list file was
// not found there. The POSIX and Win32 backends implement it; DOS has only
// its own names and says nothing more.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// The line end of a notice on standard error: the platform's own.
std::string_view SysNoticeLineEnd();

// The host path that dos_name stands for, in full; empty when there is none.
std::string SysHostPath(std::string_view dos_name);

// A hint for a drive variable that was meant for the drive of dos_name but
// is not read ("; AREAROLL_DRIVE_c is set, but only AREAROLL_DRIVE_C is
// read"), as the reason for a missing list gives it; empty where there is
// none, and on Windows, which has no drive variables.
std::string SysDriveVariableHint(std::string_view dos_name);

// Why the list path names no list file, as a line that starts "no list file":
// list as typed, list_path in capitals as the run looked for it. It names the
// host path that was tried and what lies there, and on the host the drive.
std::string SysMissingList(std::string_view list, std::string_view list_path);

}  // namespace dos
