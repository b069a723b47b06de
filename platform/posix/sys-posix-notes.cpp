// What the host says beside the DOS texts: the host path of a DOS name, and,
// for a list file that was not found, the drive variables and the host path
// tried (the shell's own path first), with a hint for a mistyped variable.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hostnotes.h"
#include "platform/posix/sys-posix.h"
#include "platform/sys.h"

extern char** environ;

namespace dos {

namespace {

constexpr std::string_view kDriveVariable = "AREAROLL_DRIVE_";

// Variable names in capitals, as the drive variables are written.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The number of edits that make a into b.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string DriveVariable(char letter) { return std::string(kDriveVariable) + letter; }

bool IsDriveVariable(std::string_view name) {
  return name.size() == kDriveVariable.size() + 1 && name.substr(0, kDriveVariable.size()) == kDriveVariable &&
         name.back() >= 'A' && name.back() <= 'Z';
}

// A variable in the environment that was meant for a drive but is not read
// as one (AREAROLL_DRIVE_c, AREAROLL_DRVE_C), said as a hint; letter's first.
std::string NearMiss(char letter) {
  std::string hint;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, std::min(text.find('='), text.size()));
    if (name.size() < 2 || IsDriveVariable(name)) continue;
    const std::string upper = Upper(name);
    const char last = upper.back();
    if (last < 'A' || last > 'Z') continue;
    if (Distance(std::string_view(upper).substr(0, upper.size() - 1), kDriveVariable) > 2) continue;
    const std::string meant = DriveVariable(last);
    std::string line = upper == meant ? "; " + std::string(name) + " is set, but only " + meant + " is read"
                                      : "; is " + std::string(name) + " a mistyped " + meant + "?";
    if (last == letter) return line;
    if (hint.empty()) hint = line;
  }
  return hint;
}

bool AnyDriveSet() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char* value = std::getenv(DriveVariable(letter).c_str());
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// What the list path is on the host: its drive's directory, the host path
// tried, and what lies there.
std::string MissingListOnHost(std::string_view list, std::string_view list_path) {
  const bool has_drive = list.size() >= 2 && list[1] == ':';
  const char letter = has_drive ? Upper(list.substr(0, 1))[0] : static_cast<char>('A' + SysCurrentDrive());
  const std::string variable = DriveVariable(letter);
  const char* value = std::getenv(variable.c_str());
  const bool mapped = value != nullptr && *value != '\0';
  if (!mapped && (letter != 'C' || AnyDriveSet())) {
    return "no list file " + std::string(list) + ": drive " + letter + ": is no host directory, for " + variable +
           " is not set" + NearMiss(letter);
  }
  const std::string drive = mapped ? variable + "=" + value : variable + " is not set, so C: is /";
  std::string line = "no list file " + std::string(list);
  // A drive followed by no backslash, and none anywhere: what a shell leaves
  // of an unquoted C:\NEW.LST.
  if (has_drive && list.size() > 2 && list[2] != '/' && list.find('\\') == std::string_view::npos) {
    const std::string meant = std::string(list.substr(0, 2)) + "\\" + std::string(list.substr(2));
    line += ", in " + std::string(list.substr(0, 2)) + "'s current directory (a shell drops the \\ of an unquoted " +
            meant + ": quote it, '" + meant + "', or write / for \\)";
  }
  const std::string host = PosixHostPath(std::string(list_path).c_str());
  struct stat facts {};
  if (host.empty()) return line + " (" + drive + ")" + NearMiss(letter);
  if (::stat(host.c_str(), &facts) != 0) {
    line += ": there is no " + host;
    // A host path (../lists/new.lst) is tried as the shell gave it first.
    if (!has_drive && list.find('/') != std::string_view::npos) {
      std::string given(list);
      char cwd[4096];
      if (given.front() != '/' && ::getcwd(cwd, sizeof cwd) != nullptr) given = std::string(cwd) + "/" + given;
      line = line.substr(0, line.size() - host.size()) + given + ", nor, read as a DOS path, " + host;
    }
  } else if (S_ISDIR(facts.st_mode)) {
    line += ": " + host + " is a directory";
  } else if (host.substr(host.rfind('/') + 1).front() == '.') {
    line += ": " + host + " is hidden (a name that starts with a dot), and a list file cannot be, as under DOS";
  } else {
    line += ": " + host + " cannot be read as one";
  }
  return line + " (" + drive + ")" + NearMiss(letter);
}

}  // namespace

std::string_view SysNoticeLineEnd() { return "\n"; }

std::string SysHostPath(std::string_view dos_name) try {
  return PosixHostPath(std::string(dos_name).c_str());
} catch (const std::bad_alloc&) {
  return {};
}

std::string SysDriveVariableHint(std::string_view dos_name) try {
  const bool has_drive = dos_name.size() >= 2 && dos_name[1] == ':';
  return NearMiss(has_drive ? Upper(dos_name.substr(0, 1))[0] : static_cast<char>('A' + SysCurrentDrive()));
} catch (const std::bad_alloc&) {
  return {};
}

std::string SysMissingList(std::string_view list, std::string_view list_path) try {
  return MissingListOnHost(list, list_path);
} catch (const std::bad_alloc&) {
  return {};
}

}  // namespace dos
