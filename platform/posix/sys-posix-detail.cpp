// The detail line of the error report on the host: the host path, the call
// that failed and the system's own message, for the operator who must act on
// an error that DOS's text alone does not explain.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/posix/sys-posix-internal.h"
#include "platform/sys.h"

namespace dos {

namespace {

constexpr std::string_view kProgram = "arearoll: ";
constexpr char kDriveVariable[] = "AREAROLL_DRIVE_";
constexpr char kWaitVariable[] = "AREAROLL_WAIT_SECONDS";
// The detail of the last call that failed, or of the last condition that a
// call found: one slot, which the failure made of that call's error takes at
// once, before anything else can fail.
struct Detail {
  DosError error = DosError::None;
  std::string text;  // what the line says after the program's name
};
Detail g_detail;

void Keep(DosError error, std::string text) {
  g_detail.error = error;
  g_detail.text = std::move(text);
}

std::string WaitBound() {
  const char* value = std::getenv(kWaitVariable);
  if (value == nullptr) return std::string(kWaitVariable) + " not set: 120 seconds";
  return std::string(kWaitVariable) + "=" + value;
}

// What went wrong, where no system call said it.
std::string Condition(DosError error) {
  switch (error) {
    case DosError::WaitGivenUp:
      return "another program kept it, or a lock on it, past the wait bound (" + WaitBound() + ")";
    case DosError::RunWaitGivenUp:
      return "another run of arearoll kept the run lock past the wait bound (" + WaitBound() + ")";
    case DosError::Stopped: return "stopped by SIGTERM";
    case DosError::InsufficientMemory: return "the process may take no more memory (ulimit -v)";
    case DosError::NotRegularFile: return "a directory: a data file must be a regular file";
    case DosError::DiskFull: return "too little free space on its file system";
    case DosError::NotSameDevice:
      return "TEMPFILE.TMP, in the working directory, would lie on another file system";
    default: return std::string(ErrorText(error));
  }
}

// For a file in a directory that is not there: which directory was looked
// for, and which variable places it.
std::string MissingDirectory(std::string_view file, const posix::Resolved& r) {
  if (!r.ok || !r.dir_missing || r.host_file) return {};
  const posix::DriveMap& map = posix::Map();
  int drive = map.current;
  if (file.size() >= 2 && file[1] == ':') drive = posix::Lower(file[0]) - 'a';
  if (drive < 0 || drive >= posix::kDrives || map.root[drive].empty()) return {};
  const std::string& root = map.root[drive];
  std::string below = r.dir.substr(root == "/" ? 1 : root.size() + 1);
  std::string top = below.substr(0, below.find('/'));
  const char letter = static_cast<char>('A' + drive);
  const std::string variable = kDriveVariable + std::string(1, letter);
  const char* value = std::getenv(variable.c_str());
  std::string now = value != nullptr && *value != '\0'
                        ? "now " + std::string(value)
                        : std::string("not set, so ") + letter + ": is " + root;
  return "; there is no directory " + r.dir + ": " + variable + " names the root of the BBS's drive, " +
         "the directory that holds " + top + " (" + now + ")";
}

}  // namespace

namespace posix {

void KeepCallDetail(DosError error) {
  const FailedCall& call = LastFailedCall();
  if (!call.failed) return;
  std::string text(CallName(call.which));
  if (!call.path.empty()) text += " " + call.path;
  text += ": ";
  text += std::strerror(call.errno_value);
  Keep(error, std::move(text));
}

void KeepConditionDetail(DosError error, const std::string& condition) { Keep(error, condition); }

}  // namespace posix

std::size_t SysFailureDetail(DosError error, std::string_view step, std::string_view file,
                             std::span<char> out) try {
  const std::string name(file);
  posix::Resolved r;
  if (!name.empty()) r = posix::Resolve(name.c_str());
  const std::string host = r.ok ? r.path : name;
  std::string line(kProgram);
  if (g_detail.error == error && !g_detail.text.empty()) {
    line += g_detail.text;
  } else {
    line += std::string(step);
    if (!host.empty()) line += " " + host;
    line += ": " + Condition(error);
  }
  line += MissingDirectory(file, r);
  line += '\n';
  const std::size_t n = std::min(line.size(), out.size());
  std::copy_n(line.begin(), n, out.begin());
  return n;
} catch (const std::bad_alloc&) {
  // No memory left for the line: the report goes without it.
  return 0;
}

}  // namespace dos
