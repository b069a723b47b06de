// The whole run through the program, on every platform the tests run on;
// run_posix_test.cpp holds what only a POSIX host can show.
#include "driver/run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/bbs_drive.h"
#include "support/records.h"

namespace {

using test::BbsDrive;
using test::TypicalDrive;

// Holds the complete output of a refused run, starting with the red colour sequence and ending
// with an empty line. The tests compare for equality, so one extra byte of output fails them.
constexpr const char* kUsage = "\x1b[0;31mFile not found.  Use Arearoll <pathname> [/tags]\r\n\r\n";

// AREAROLL.COM holds each part in an image of its own, which has no code for
// the others: a tail must go to the part whose modes it asks for.
TEST(ProgramParts, EachTailGoesToThePartThatRunsIt) {
  using arearoll::Part;
  // Only the text of the tail decides, as no drive exists here. A mode word counts as a mode when
  // it stands alone or with other options: "/UNDO" goes to kOthers, but "/undo x" is taken as the
  // name of a list and goes to kAdding.
  const std::pair<std::string, Part> cases[] = {
      {"C:\\NEW.LST", Part::kAdding},
      {"C:\\NEW.LST /TAGS", Part::kAdding},
      {"C:\\HUB.NA /NA /NEW", Part::kAdding},
      {"C:\\MISSING.LST", Part::kAdding},  // the run itself finds it missing
      {"/REPAIR /TAGS", Part::kAdding},     // a list named /REPAIR
      {"/undo x", Part::kAdding},
      {"--help x", Part::kAdding},
      {"C:\\NEW.LST /PLAN", Part::kReading},
      {"C:\\NEW.LST /NEW /TAGS /PLAN", Part::kReading},
      {"/CHECK", Part::kOthers},
      {"/check", Part::kOthers},
      {"", Part::kOthers},
      {"/TAGS", Part::kOthers},
      {"/PLAN", Part::kOthers},
      {"/CHECK /TAGS", Part::kOthers},  // refused
      {"/UNDO /NA /PLAN", Part::kOthers},
      {std::string(300, 'X'), Part::kOthers},
      {"/UNDO", Part::kOthers},
      {"/UNDO /PLAN", Part::kOthers},
      {"/REPAIR", Part::kOthers},
      {"/REPAIR /PLAN", Part::kReading},  // the plan of a list named /REPAIR
      {"/?", Part::kOthers},
      {"--version", Part::kOthers},
  };
  for (const auto& [tail, part] : cases) {
    EXPECT_EQ(arearoll::PartOf(arearoll::ParseTail(tail)), part) << tail;
  }
}

TEST(CommandTail, RefusesTailsThatNameNoListFile) {
  BbsDrive drive;
  drive.Write("NEW.LST", "Alpha\r\n");
  drive.Write(".HIDDEN.LST", "Alpha\r\n");
  // This list exists, yet the run must answer exactly as it does for a missing one.
  test::MakeHidden(drive / ".HIDDEN.LST");
  const test::Snapshot before = drive.Take();
  // The option counts only at the end, so "/TAGS" before a good path names no list. C:\BBS exists
  // but is a directory, and 300 characters are more than a DOS command tail can hold.
  const std::vector<std::vector<std::string>> tails = {
      {},
      {"/TAGS"},
      {"/tags"},
      {"/TAGS", "C:\\NEW.LST"},
      {"C:\\MISSING.LST"},
      {"C:\\.HIDDEN.LST"},
      {"C:\\BBS"},
      {"   "},
      {std::string(300, 'X')},
  };
  for (const auto& tail : tails) {
    auto r = drive.Run(tail);
    // The usage text comes with exit code 0 here, while the refused mixes of /PLAN, /CHECK and
    // /UNDO print the same text with 255.
    EXPECT_EQ(r.code, 0) << testing::PrintToString(tail);
    EXPECT_EQ(r.output, kUsage) << testing::PrintToString(tail);
  }
  // All the tails share one drive, so this single comparison catches a change made by any of them.
  EXPECT_EQ(drive.Take(), before);
}

TEST(CommandTail, TakesTheOptionInAnyCaseAtTheEnd) {
  struct Case {
    std::vector<std::string> tail;
    bool tags;
  };
  // The file is written in lower case, so the upper-case path also shows that case is ignored in
  // names. The other forms cover an option with no blank before it, a forward slash, surrounding
  // blanks and a name without a drive.
  const Case cases[] = {
      {{"c:\\new.lst", "/Tags"}, true},
      {{"C:\\NEW.LST/TAGS"}, true},
      {{"  c:/new.lst  ", "/tags  "}, true},
      {{"c:\\new.lst"}, false},
      {{"new.lst"}, false},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh drive: runs append, and the checks below expect the record of one
    // area and nothing else.
    BbsDrive drive;
    drive.Write("new.lst", "Alpha\r\n");
    auto r = drive.Run(c.tail);
    ASSERT_EQ(r.code, 0) << r.output;
    // One line in the list gives one tag of 32 bytes with the option, and none without it.
    EXPECT_EQ(test::ReadHostFile(drive / test::kEchoFile).size(), c.tags ? 32u : 0u)
        << testing::PrintToString(c.tail);
    EXPECT_EQ(test::ReadHostFile(drive / test::kAreaFile), test::ExpectedAreaRecord("Alpha"));
  }
}

TEST(CommandTail, RefusesMixesOfPlanCheckAndUndo) {
  BbsDrive drive;
  drive.Write("NEW.LST", "Alpha\r\n");
  const test::Snapshot before = drive.Take();
  // /PLAN needs a list that exists, /CHECK takes neither /TAGS nor /PLAN, and /UNDO refuses /TAGS
  // even when /PLAN is there too.
  const std::vector<std::vector<std::string>> tails = {
      {"/PLAN"},
      {"/TAGS", "/PLAN"},
      {"C:\\MISSING.LST", "/PLAN"},
      {"C:\\MISSING.LST", "/plan", "/tags"},
      {"/CHECK", "/TAGS"},
      {"/CHECK", "/PLAN"},
      {"/UNDO", "/TAGS"},
      {"/UNDO", "/PLAN", "/TAGS"},
      {"/UNDO/TAGS"},
  };
  for (const auto& tail : tails) {
    auto r = drive.Run(tail);
    EXPECT_EQ(r.code, 255) << testing::PrintToString(tail);
    EXPECT_EQ(r.output, kUsage) << testing::PrintToString(tail);
  }
  EXPECT_EQ(drive.Take(), before);
}

TEST(CommandTail, WildcardListPassesTheCheckButCannotBeOpened) {
  BbsDrive drive;
  drive.Write("NEW.LST", "Alpha\r\n");
  const test::Snapshot before = drive.Take();
  // The pattern matches NEW.LST, so the run gets past the usage text and fails only on opening the
  // list, with 255 and a report that names the pattern.
  auto r = drive.Run({"C:\\NEW.L?T"});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.output.find("Bad file name in opening C:\\NEW.L?T\r\n"), std::string::npos) << r.output;
  EXPECT_EQ(drive.Take(), before);
}

TEST(Run, TypicalRunGivesTheFilesAndMessages) {
  TypicalDrive drive;
  // Both files are read before the run because it must append: the old bytes have to come back
  // unchanged in front of the new records.
  const std::string areas = test::ReadHostFile(drive / test::kAreaFile);
  const std::string echoes = test::ReadHostFile(drive / test::kEchoFile);
  auto r = drive.Run({"C:\\NEW.LST", "/TAGS"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "\x1b[0;32mAdding areas...Updating user Last-Read's for 3 areas...Done.\r\n");
  EXPECT_EQ(test::ReadHostFile(drive / test::kAreaFile),
            areas + test::ExpectedAreaRecord("Retro Computing") + test::ExpectedAreaRecord("BBS Software") +
                test::ExpectedAreaRecord("Off Topic"));
  EXPECT_EQ(test::ReadHostFile(drive / test::kEchoFile),
            echoes + test::ExpectedEchoTag(42, "Retro Computing") + test::ExpectedEchoTag(43, "BBS Software") +
                test::ExpectedEchoTag(44, "Off Topic"));
  const std::string widened = test::ReadHostFile(drive / test::kUserFile);
  // A user's record holds 5 bytes for each area. With 41 areas and 3 new ones that is 44 * 5 = 220
  // bytes, for each of 7 users.
  EXPECT_EQ(widened.size(), 7u * 220u);
  EXPECT_EQ(widened, test::ExpectedWidened(drive.users, 41, 3));
  // The new areas follow the 41 that are there, so their numbers are 42 to 44. Existence is
  // checked apart from content, so that a missing index can't pass for an empty one.
  for (const char* index : {"MSGS_042.IDX", "MSGS_043.IDX", "MSGS_044.IDX"}) {
    EXPECT_EQ(test::ReadHostFile(drive / (std::string(test::kIndexDir) + "/" + index)), "") << index;
    EXPECT_TRUE(std::filesystem::exists(drive / (std::string(test::kIndexDir) + "/" + index))) << index;
  }
  EXPECT_FALSE(std::filesystem::exists(drive / "TEMPFILE.TMP"));
}

TEST(Run, ListLineEndsDoNotChangeTheAreas) {
  // CR LF and bare LF, each with and without an end on the last line. A stray CR in a name, a lost
  // last line or an extra empty area would each show below.
  for (const char* list : {"Retro Computing\r\nBBS Software\r\nOff Topic\r\n", "Retro Computing\nBBS Software\nOff Topic\n",
                           "Retro Computing\r\nBBS Software\r\nOff Topic", "Retro Computing\nBBS Software\nOff Topic"}) {
    TypicalDrive drive;
    drive.Write("NEW.LST", list);
    auto r = drive.Run({"C:\\NEW.LST", "/TAGS"});
    ASSERT_EQ(r.code, 0) << r.output;
    const std::string areas = test::ReadHostFile(drive / test::kAreaFile);
    // Skips the 41 old records of 108 bytes. The rest must be exactly three records, so a fourth
    // area fails too.
    EXPECT_EQ(areas.substr(41 * 108), test::ExpectedAreaRecord("Retro Computing") +
                                          test::ExpectedAreaRecord("BBS Software") +
                                          test::ExpectedAreaRecord("Off Topic"))
        << list;
    EXPECT_EQ(test::ReadHostFile(drive / test::kEchoFile).size(), 44u * 32u);
  }
}

TEST(Run, NoColorLeavesOutTheColourSequencesOnly) {
  struct Case {
    const char* no_color;
    std::vector<std::string> tail;
    std::string output;
  };
  const std::string done = "Adding areas...Updating user Last-Read's for 3 areas...Done.\r\n";
  const std::string usage = "File not found.  Use Arearoll <pathname> [/tags]\r\n\r\n";
  // Any value that isn't empty turns colour off, even "no".
  const Case cases[] = {
      {"1", {"C:\\NEW.LST", "/TAGS"}, done},
      {"no", {"C:\\MISSING.LST"}, usage},
      // The convention: an empty value asks for nothing.
      {"", {"C:\\NEW.LST", "/TAGS"}, "\x1b[0;32m" + done},
      {"", {"C:\\MISSING.LST"}, kUsage},
  };
  for (const auto& c : cases) {
    TypicalDrive drive;
    auto r = drive.Run(c.tail, {{"NO_COLOR", c.no_color}});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, c.output) << "NO_COLOR=" << c.no_color << " " << testing::PrintToString(c.tail);
  }
  // The run itself is the same.
  TypicalDrive plain;
  // The two drives start out alike, so their files can be compared directly after the runs.
  TypicalDrive uncoloured;
  ASSERT_EQ(plain.Run({"C:\\NEW.LST", "/TAGS"}).code, 0);
  ASSERT_EQ(uncoloured.Run({"C:\\NEW.LST", "/TAGS"}, {{"NO_COLOR", "1"}}).code, 0);
  EXPECT_EQ(test::ReadHostFile(uncoloured / test::kUserFile), test::ReadHostFile(plain / test::kUserFile));
  EXPECT_EQ(test::ReadHostFile(uncoloured / test::kAreaFile), test::ReadHostFile(plain / test::kAreaFile));
}

TEST(ErrorReport, RedirectedOutputEndsAtOnce) {
  BbsDrive drive;
  // The directory itself has to go: if only MSGBASES.DAT were missing, the run would make it and
  // succeed.
  std::filesystem::remove_all(drive / test::kSystemDir);
  drive.Write("NEW.LST", "Alpha\r\n");
  auto r = drive.Run({"C:\\NEW.LST"});
  EXPECT_EQ(r.code, 255);
  // The report starts with a line end because "Adding areas..." leaves its line open. Equality
  // also shows that no prompt for a key follows.
  EXPECT_EQ(r.output,
            "\x1b[0;32mAdding areas...\r\nPath not found in opening C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n");
}

}  // namespace
