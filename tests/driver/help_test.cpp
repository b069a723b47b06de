// The options that only inform, run through the built program.
#include "driver/help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bbs_drive.h"

namespace {

using test::BbsDrive;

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

  EXPECT_EQ(first.rfind(std::string("arearoll ") + AREAROLL_VERSION + "\r\n", 0), 0u) << first;
  for (const char* covered : {"Usage: arearoll LISTFILE [/TAGS]", "/TAGS ", "/REPAIR ", "--version",
                              "AREAROLL_DRIVE_A .. _Z", "AREAROLL_WAIT_SECONDS",
                              "NO_COLOR", "0 done", "1 done with warnings", "255 error"}) {
    EXPECT_NE(first.find(covered), std::string::npos) << covered << " is not in\n" << first;
  }
  // Plain text, in lines that end in CR LF and fit a console of 80 columns.
  EXPECT_EQ(first.find('\x1b'), std::string::npos);
  std::size_t start = 0;
  for (std::size_t end; (end = first.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LT(end - start, 80u) << first.substr(start, end - start);
    EXPECT_EQ(first.substr(start, end - start).find('\n'), std::string::npos);
  }
  EXPECT_EQ(start, first.size()) << "the last line has no line end";
}

TEST(HelpOption, VersionPrintsTheNameAndVersion) {
  HelpDrive drive;
  const test::Snapshot before = drive.Take();
  for (const char* spelling : {"--version", "--VERSION"}) {
    auto r = drive.Run({spelling});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, std::string("arearoll ") + AREAROLL_VERSION + "\r\n");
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
