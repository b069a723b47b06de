// The percentage that a long widening shows on the console, through the
// built program: on a terminal, and not in redirected output.
#include "doslib/progress.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/bbs_drive.h"
#include "support/records.h"
#include "support/terminal.h"

namespace {

constexpr const char* kDoneLine = "Adding areas...Updating user Last-Read's for 3 areas...Done.";
constexpr const char* kTypical = "\x1b[0;32mAdding areas...Updating user Last-Read's for 3 areas...Done.\r\n";
// The terminal gets the bytes of AREAROLL.COM, which kTypical holds.
const std::map<std::string, std::string> kDosConsole = {{"AREAROLL_CONSOLE", "dos"}};

// A USERMSGS of 300 users of 1000 areas: 1.5 MB, past the 1 MB from which
// the percentage shows.
class LargeDrive : public test::BbsDrive {
 public:
  explicit LargeDrive(int users = 300) {
    WriteAreas(1000);
    this->users = WriteUsers(users, 1000);
    Write("NEW.LST", "Retro Computing\r\nBBS Software\r\nOff Topic\r\n");
  }
  std::string users;
};

TEST(Progress, ShownOnATerminalAndErasedBeforeDone) {
  LargeDrive drive;
  ASSERT_GT(drive.users.size(), static_cast<std::size_t>(dos::kProgressMinBytes));
  auto r = test::FinishOnTerminal(test::StartOnTerminal(drive.Path(), {"C:\\NEW.LST", "/TAGS"}, kDosConsole));
  ASSERT_EQ(r.code, 0) << r.output;
  // The widened copy comes first: the percentage follows "Adding areas...",
  // from 0%, and the last one is written over with blanks before the areas
  // are written and the update message shows.
  EXPECT_NE(r.output.find("Adding areas...   0%"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("%\b\b\b\b\b     \b\b\b\b\bUpdating user Last-Read's for 3 areas...Done.\r\n"),
            std::string::npos)
      << r.output;
  // What the terminal shows in the end is the line of any run.
  EXPECT_EQ(test::ScreenLines(r.output), std::vector<std::string>{kDoneLine}) << r.output;
  EXPECT_EQ(test::ReadHostFile(drive / test::kUserFile), test::ExpectedWidened(drive.users, 1000, 3));
}

TEST(Progress, NeverInRedirectedOutputOrForASmallFile) {
  // Redirected: the bytes of any run, however large the file.
  LargeDrive large;
  auto r = large.Run({"C:\\NEW.LST", "/TAGS"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.output, kTypical);

  // On a terminal, a USERMSGS of 1 MB or less shows none.
  LargeDrive small(static_cast<int>(dos::kProgressMinBytes / 5000));
  ASSERT_LE(small.users.size(), static_cast<std::size_t>(dos::kProgressMinBytes));
  auto t = test::FinishOnTerminal(test::StartOnTerminal(small.Path(), {"C:\\NEW.LST", "/TAGS"}, kDosConsole));
  ASSERT_EQ(t.code, 0) << t.output;
  EXPECT_EQ(t.output, kTypical);
}

}  // namespace
