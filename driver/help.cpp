/*
 * Prints the version or the usage summary and ends the process with exit code 0, or returns
 * without printing when the tail asks for neither. The texts differ in who supplies the line end:
 * the long help text carries its own CR LF on each line, while the short constants get theirs from
 * PrintLine.
 */
#include "driver/help.h"

#include "doslib/console.h"
#include "platform/sys.h"
#include "driver/version.h"

namespace arearoll {

namespace {

// Every line the program prints ends in CR LF, as on DOS (the host's console
// makes it LF); the help fits a console of 80 columns.
constexpr std::string_view kHelp =
    "Usage: arearoll LISTFILE [/TAGS]        add the areas named in LISTFILE\r\n"
    "  or:  arearoll LISTFILE [/TAGS] /PLAN  say what that run would do; no writes\r\n"
    "  or:  arearoll /CHECK                  check that the BBS's files agree\r\n"
    "  or:  arearoll /UNDO [/PLAN]           take the last run back (/PLAN: say how)\r\n"
    "  or:  arearoll /REPAIR                 repair a cut-off run, and nothing else\r\n"
    "  or:  arearoll --help | -h | -? | /?   show this help\r\n"
    "  or:  arearoll --version               show the version and the licence\r\n"
    "Add message areas to a multi-node DOS BBS: for each line of LISTFILE an area\r\n"
    "record in MSGBASES.DAT and an empty index file, then every user's record in\r\n"
    "USERMSGS widened. Options are read in any case.\r\n"
    "\r\n"
    "  /TAGS  also append an echo tag for each new area to ECHOS.DAT\r\n"
    "  /NA    LISTFILE is an area list: a tag, then the name (';' starts a comment);\r\n"
    "         the tag becomes the echo tag, as with /TAGS\r\n"
    "  /NEW   add only the areas whose name (and tag) the BBS does not have yet\r\n"
    "/TAGS, /NA, /NEW and /PLAN end the command line, in any order.\r\n"
    "\r\n"
    "The BBS is \\BBS\\GLOBAL\\ on the root of the current drive; TEMPFILE.TMP is\r\n"
    "made in the current directory. On DOS and Windows the drives are the system's\r\n"
    "own. On Linux drive X: is the directory named by AREAROLL_DRIVE_X (with none\r\n"
    "set, C: is /), and the current drive is the one whose directory holds the\r\n"
    "working directory.\r\n"
    "\r\n"
    "Environment:\r\n"
    "  AREAROLL_DRIVE_A .. _Z  (Linux) the directory that is that drive's root\r\n"
    "  AREAROLL_WAIT_SECONDS   how long to wait for other nodes (default 120)\r\n"
    "  NO_COLOR                when set and not empty, no colour sequences\r\n"
    "  AREAROLL_CONSOLE        dos: AREAROLL.COM's bytes (colour, CR LF) anywhere\r\n"
    "  AREAROLL_WAIT_KEY       (Linux) 1: a key is waited for after an error\r\n"
    "\r\n"
    "Exit status: 0 done (also the usage message for a missing LISTFILE),\r\n"
    "  1 done with warnings, 255 an error (the run's own changes are undone).\r\n"
    "\r\n";
// Has no line end of its own, because the address is printed right behind it on the same line.
constexpr std::string_view kBugsLine = "Report bugs to: ";

constexpr std::string_view kCopyrightLine = "Copyright (c) 2026 the arearoll developers";
constexpr std::string_view kLicenceLine = "License MIT: <https://opensource.org/licenses/MIT>";

// For texts without a line end. Passing kHelp through it would add one more blank line, as that
// text already ends in CR LF.
void PrintLine(std::string_view line) {
  dos::PrintText(line);
  dos::PrintText("\r\n");
}

}  // namespace

void AnswerInfoOption(const CommandTail& tail) {
  if (tail.version) {
    dos::PrintText(kProgramName);
    dos::PrintText(" ");
    PrintLine(kVersion);
    PrintLine(kCopyrightLine);
    PrintLine(kLicenceLine);
    dos::SysExit(dos::kExitDone);
  }
  // The help text ends in a blank line, which sets the line with the address apart from the exit
  // codes above it. When neither mark is set, control falls through to the caller with nothing
  // printed.
  if (tail.help) {
    dos::PrintText(kHelp);
    dos::PrintText(kBugsLine);
    PrintLine(kBugAddress);
    dos::SysExit(dos::kExitDone);
  }
}

}  // namespace arearoll
