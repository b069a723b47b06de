#include "driver/help.h"

#include <cstdint>

#include "doslib/console.h"
#include "doslib/sys.h"
#include "driver/version.h"

namespace arearoll {

namespace {

constexpr std::uint8_t kExitDone = 0;
// Every line the program prints ends in CR LF, on every platform.
constexpr std::string_view kLineEnd = "\r\n";

constexpr std::string_view kHelpOptions[] = {"--HELP", "-H", "-?", "/?"};
constexpr std::string_view kVersionOption = "--VERSION";

// After the line with the name and version.
constexpr std::string_view kSummary[] = {
    "Adds message areas to a multi-node DOS BBS, and widens its user records.",
    "",
    "Usage: arearoll LISTFILE [/TAGS]",
    "       arearoll /REPAIR",
    "       arearoll --help | --version",
    "",
    "  LISTFILE  a text file of new area names, one a line: each is appended to",
    "            \\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT on the current drive, with an",
    "            empty index file, and every user's record in USERMSGS is widened",
    "  /TAGS     also append an echo tag for each new area to ECHOS.DAT",
    "  /REPAIR   alone: repair a run that was cut off, without the run lock;",
    "            only when no other run can be going",
    "  --help, -h, -?, /?  this summary      --version  the name and version",
    "",
    "Environment:",
    "  AREAROLL_DRIVE_A .. AREAROLL_DRIVE_Z  (Linux) the host directory that is",
    "                         the root of that drive; with none set, C: is /",
    "  AREAROLL_WAIT_SECONDS  how long a conflict with another node is waited",
    "                         out, in seconds (default 120)",
    "  NO_COLOR               when set, the messages have no colour sequences",
    "",
    "Exit codes: 0 done (also after \"File not found\" for a missing list),",
    "            1 done with warnings, 255 error (the run is undone)",
};

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Whether text is option, which is written in capitals, in any case.
bool IsOption(std::string_view text, std::string_view option) {
  if (text.size() != option.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != option[i]) return false;
  }
  return true;
}

void PrintLine(std::string_view text) {
  dos::PrintText(text);
  dos::PrintText(kLineEnd);
}

void PrintNameAndVersion() {
  dos::PrintText(kProgramName);
  dos::PrintText(" ");
  PrintLine(kVersion);
}

}  // namespace

void AnswerInfoOption(std::string_view commandTail) {
  const std::string_view option = Trimmed(commandTail);
  if (IsOption(option, kVersionOption)) {
    PrintNameAndVersion();
    dos::SysExit(kExitDone);
  }
  for (std::string_view help : kHelpOptions) {
    if (!IsOption(option, help)) continue;
    PrintNameAndVersion();
    for (std::string_view line : kSummary) PrintLine(line);
    dos::SysExit(kExitDone);
  }
}

}  // namespace arearoll
