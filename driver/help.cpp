#include "driver/help.h"

#include "doslib/console.h"
#include "doslib/sys.h"
#include "driver/version.h"

namespace arearoll {

namespace {

constexpr std::string_view kHelpOptions[] = {"--HELP", "-H", "-?", "/?"};
constexpr std::string_view kVersionOption = "--VERSION";

// After the line with the name and version. Every line the program prints
// ends in CR LF, on every platform.
constexpr std::string_view kSummary =
    "\r\n"
    "Adds message areas to a multi-node DOS BBS, and widens its user records.\r\n"
    "\r\n"
    "Usage: arearoll LISTFILE [/TAGS]  add the areas named in LISTFILE, one a line\r\n"
    "       arearoll /REPAIR           alone: repair a cut-off run without the run\r\n"
    "                                  lock, when no other run can be going\r\n"
    "       arearoll LISTFILE [/TAGS] /PLAN, /CHECK, /UNDO [/PLAN]: see the manual\r\n"
    "       arearoll --help | -h | -? | /?   this summary\r\n"
    "       arearoll --version               the name and version\r\n"
    "  /TAGS  also append an echo tag for each new area to ECHOS.DAT\r\n"
    "\r\n"
    "Environment:\r\n"
    "  AREAROLL_DRIVE_A .. _Z  (Linux) the host directory that is that drive's root;\r\n"
    "                          with none set, C: is /\r\n"
    "  AREAROLL_WAIT_SECONDS   how long to wait for other nodes (default 120)\r\n"
    "  NO_COLOR                when set, no colour sequences\r\n"
    "\r\n"
    "Exit codes: 0 done (also when the list file is missing), 1 done with warnings,\r\n"
    "            255 error (the run is undone)\r\n";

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

void PrintNameAndVersion() {
  dos::PrintText(kProgramName);
  dos::PrintText(" ");
  dos::PrintText(kVersion);
}

}  // namespace

void AnswerInfoOption(std::string_view commandTail) {
  const std::string_view option = Trimmed(commandTail);
  if (IsOption(option, kVersionOption)) {
    PrintNameAndVersion();
    dos::PrintText("\r\n");
    dos::SysExit(dos::kExitDone);
  }
  for (std::string_view help : kHelpOptions) {
    if (!IsOption(option, help)) continue;
    PrintNameAndVersion();
    dos::PrintText(kSummary);
    dos::SysExit(dos::kExitDone);
  }
}

}  // namespace arearoll
