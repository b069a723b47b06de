// The detail line of the error report on the host: the host path, the call
// that failed and the system's own message, for the operator who must act on
// an error that DOS's text alone does not explain.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/sys-posix-internal.h"
#include "platform/sys.h"

namespace dos {

namespace {

constexpr std::string_view kProgram = "arearoll: ";
constexpr char kDriveVariable[] = "AREAROLL_DRIVE_";
constexpr char kWaitVariable[] = "AREAROLL_WAIT_SECONDS";
// The undo after an error makes calls of its own that may fail too: the
// details of the last few errors are kept, not only the last one's.
constexpr std::size_t kKeptDetails = 8;

struct Detail {
  DosError error;
  std::string path;  // the host path it met
  std::string text;  // what the line says after the program's name
};
std::vector<Detail> g_details;  // oldest first

void Keep(Detail detail) {
  if (g_details.size() == kKeptDetails) g_details.erase(g_details.begin());
  g_details.push_back(std::move(detail));
}

// The detail kept for error met on host (a file or its directory), the newest
// first; else the newest of the same error, for a step that names another
// file than the call did (a rename names its target).
const Detail* Find(DosError error, const std::string& host) {
  for (auto it = g_details.rbegin(); it != g_details.rend(); ++it) {
    if (it->error == error && !host.empty() && (it->path == host || it->path == posix::DirectoryOf(host))) {
      return &*it;
    }
  }
  for (auto it = g_details.rbegin(); it != g_details.rend(); ++it) {
    if (it->error == error) return &*it;
  }
  return nullptr;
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
  Keep({error, call.path, text});
}

void KeepConditionDetail(DosError error, const std::string& path, const std::string& condition) {
  Keep({error, path, condition});
}

}  // namespace posix

void SysReportDetail(DosError error, std::string_view step, std::string_view file) try {
  const std::string name(file);
  posix::Resolved r;
  if (!name.empty()) r = posix::Resolve(name.c_str());
  const std::string host = r.ok ? r.path : name;
  std::string line(kProgram);
  if (const Detail* detail = Find(error, host)) {
    line += detail->text;
  } else {
    line += std::string(step);
    if (!host.empty()) line += " " + host;
    line += ": " + Condition(error);
  }
  line += MissingDirectory(file, r);
  line += '\n';
  posix::WriteConsole(STDERR_FILENO, PosixCall::NoticeWrite, reinterpret_cast<const std::uint8_t*>(line.data()),
                      line.size());
} catch (const std::bad_alloc&) {
  // No memory left for the line: the report ends without it.
}

}  // namespace dos
