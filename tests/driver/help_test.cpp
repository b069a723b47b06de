// The options that only inform, run through the built program.
#include "driver/help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bbs_drive.h"

namespace {

using test::BbsDrive;

// The lines of text, split at CR LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The first of lines that starts with start, or an empty one.
std::string LineOf(const std::vector<std::string>& lines, const std::string& start) {
  for (const auto& line : lines) {
    if (line.rfind(start, 0) == 0) return line;
  }
  return {};
}

// A drive on which a run would change files, so that a run that took the
// option for a list would show.
class HelpDrive : public BbsDrive {
 public:
  HelpDrive() {
    WriteAreas(2);
    WriteUsers(3, 2);
    Write("NEW.LST", "Alpha\r\n");
    // Files of the options' own names, which a run would take for lists.
    for (const char* name : {"-h", "-H", "-?", "--help", "--version"}) Write(name, "Alpha\r\n");
  }
};

TEST(HelpOption, EverySpellingPrintsTheSummaryAndChangesNothing) {
  HelpDrive drive;
  const test::Snapshot before = drive.Take();
  const std::vector<std::vector<std::string>> spellings = {
      {"--help"}, {"-h"}, {"-?"}, {"/?"}, {"--HELP"}, {"-H"}, {"  /?  "}};
  const std::string first = drive.Run(spellings.front()).output;
  for (const auto& tail : spellings) {
    auto r = drive.Run(tail);
    EXPECT_EQ(r.code, 0) << tail[0];
    EXPECT_EQ(r.output, first) << tail[0];
  }
  EXPECT_EQ(drive.Take(), before);

  // The GNU form: the usage first, one line for each form of the command.
  const std::vector<std::string> lines = Lines(first);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Usage: arearoll LISTFILE [/TAGS] ", 0), 0u) << lines[0];
  for (const char* form : {"arearoll LISTFILE [/TAGS] /PLAN ", "arearoll /CHECK ", "arearoll /UNDO [/PLAN] ",
                           "arearoll /REPAIR ", "arearoll --help | -h | -? | /? ", "arearoll --version "}) {
    EXPECT_FALSE(LineOf(lines, std::string("  or:  ") + form).empty())
        << form << " has no line of its own in\n" << first;
  }
  for (const char* covered : {"/TAGS ", "\\BBS\\GLOBAL\\", "current drive", "current directory",
                              "AREAROLL_DRIVE_X", "AREAROLL_DRIVE_A .. _Z", "AREAROLL_WAIT_SECONDS", "NO_COLOR",
                              "AREAROLL_CONSOLE", "AREAROLL_WAIT_KEY",
                              "0 done", "1 done with warnings", "255 an error"}) {
    EXPECT_NE(first.find(covered), std::string::npos) << covered << " is not in\n" << first;
  }
  EXPECT_EQ(lines.back(), std::string("Report bugs to: ") + AREAROLL_BUG_ADDRESS);
  // Plain text, in lines that end in CR LF and fit a console of 80 columns.
  EXPECT_EQ(first.find('\x1b'), std::string::npos);
  std::size_t start = 0;
  for (std::size_t end; (end = first.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LT(end - start, 80u) << first.substr(start, end - start);
    EXPECT_EQ(first.substr(start, end - start).find('\n'), std::string::npos);
  }
  EXPECT_EQ(start, first.size()) << "the last line has no line end";
}

TEST(HelpOption, VersionPrintsTheNameVersionCopyrightAndLicence) {
  HelpDrive drive;
  const test::Snapshot before = drive.Take();
  for (const char* spelling : {"--version", "--VERSION"}) {
    auto r = drive.Run({spelling});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, std::string("arearoll ") + AREAROLL_VERSION +
                            "\r\n"
                            "Copyright (c) 2026 the arearoll developers\r\n"
                            "License MIT: <https://opensource.org/licenses/MIT>\r\n");
  }
  EXPECT_EQ(drive.Take(), before);
}

TEST(HelpOption, OnlyAloneIsItAnOption) {
  BbsDrive drive;
  // With more on the line the tail is a list path as ever: here one that
  // names no file, so the usage error.
  for (const std::vector<std::string>& tail :
       {std::vector<std::string>{"--help", "/TAGS"}, {"C:\\NEW.LST", "--help"}, {"--version", "x"}}) {
    auto r = drive.Run(tail);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, "\x1b[0;31mFile not found.  Use Arearoll <pathname> [/tags]\r\n\r\n")
        << testing::PrintToString(tail);
  }
}

}  // namespace
