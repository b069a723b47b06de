// What a line of the list may be, and how a hub's list is judged by its
// tags: the bytes that refuse a list, the blank lines and the end of the
// text, the byte-order mark, fields padded with NULs, names that repeat,
// and the area limit that ends the reading.
#include "bbsdata/arealist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "support/bbs_drive.h"
#include "support/records.h"

namespace {

using test::BbsDrive;
using test::ExpectedAreaRecord;
using test::ExpectedEchoTag;

// Two areas of names and tags of their own ("Area 1" RETRO, "Area 2"
// BBSSOFT) and users of them.
class TwoAreaDrive : public BbsDrive {
 public:
  TwoAreaDrive() {
    WriteNamedAreas(2);
    Write(test::kEchoFile, ExpectedEchoTag(1, "RETRO") + ExpectedEchoTag(2, "BBSSOFT"));
    WriteUsers(3, 2);
  }
};

std::string AddedRecords(const BbsDrive& drive) { return test::ReadHostFile(drive / test::kAreaFile).substr(2 * 108); }

std::vector<std::string> With(std::vector<std::string> args, const std::string& more) {
  args.push_back(more);
  return args;
}

// A byte below 32 in a name or tag refuses the list before anything is
// written, in the run and in the plan alike, naming the line and the byte.
TEST(ListLines, AControlByteRefusesTheListBeforeTheFirstWrite) {
  struct Case {
    const char* what;
    std::vector<std::string> tail;
    std::string list;
    std::string refusal;
  };
  const Case cases[] = {
      {"a CR before the line end", {}, "Chess\r\nGo\r\r\n", "Line 2: its name holds the control byte \\x0D."},
      {"a file of NUL bytes", {}, std::string(5000, '\0'), "Line 1: its name holds the control byte \\x00."},
      {"an escape sequence", {}, "One\r\nRed \x1b[31m\r\n", "Line 2: its name holds the control byte \\x1B."},
      {"a tab inside a name", {"/NEW"}, "Chess\tGo\r\n", "Line 1: its name holds the control byte \\x09."},
      {"a trailing tab", {"/TAGS"}, "Chess\t\r\n", "Line 1: its name holds the control byte \\x09."},
      {"a bell in an /NA description", {"/NA"}, "CHESS\tChess\a\r\n",
       "Line 1: its name holds the control byte \\x07."},
      {"a tab inside an /NA description", {"/NA", "/NEW"}, "CHESS Chess\tand Go\r\n",
       "Line 1: its name holds the control byte \\x09."},
      {"an escape in an /NA tag", {"/NA"}, "A1 One\r\nCH\x1b" "ESS Chess\r\n",
       "Line 2: its echo tag holds the control byte \\x1B."},
  };
  for (const auto& c : cases) {
    TwoAreaDrive drive;
    drive.Write("NEW.LST", c.list);
    const test::Snapshot before = drive.Take();
    std::vector<std::string> args{"C:\\NEW.LST"};
    args.insert(args.end(), c.tail.begin(), c.tail.end());
    auto r = drive.Run(args);
    EXPECT_EQ(r.code, 255) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find("Illegal function call in reading C:\\NEW.LST\r\n" + c.refusal + "\r\n"),
              std::string::npos)
        << c.what << ": " << r.output;
    EXPECT_EQ(drive.Take(), before) << c.what;
    auto plan = drive.Run(With(args, "/PLAN"));
    EXPECT_EQ(plan.code, 255) << c.what << ": " << plan.output;
    EXPECT_NE(plan.output.find("\r\n" + c.refusal + "\r\n"), std::string::npos) << c.what << ": " << plan.output;
    EXPECT_EQ(plan.output.find("\x1b[31m"), std::string::npos) << c.what;
    EXPECT_EQ(drive.Take(), before) << c.what;
  }
}

// Lines that are no name: blanks and tabs alone, and whatever follows a
// Ctrl-Z; a byte-order mark at the very start is no part of the first name.
TEST(ListLines, BlankLinesTheEndOfTheTextAndAByteOrderMarkAddNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> tail;
    std::string list;
    std::vector<std::string> added;
    bool mark;
  };
  const Case cases[] = {
      {"a line of a tab", {}, "\t\r\nChess\r\n \t \r\n", {"Chess"}, false},
      {"a Ctrl-Z ends the list", {}, "Chess\r\nGo\x1a\r\nBell\a\r\n", {"Chess", "Go"}, false},
      {"a Ctrl-Z on a line of its own", {"/NA"}, "GO Go\r\n\x1a" "CHESS\r\n", {"Go"}, false},
      {"a byte-order mark", {}, "\xEF\xBB\xBFGeneral Chat\r\nGo\r\n", {"General Chat", "Go"}, true},
      {"a byte-order mark and /NEW", {"/NEW"}, "\xEF\xBB\xBF" "Area 1\r\nGo\r\n", {"Go"}, true},
      {"a mark only at the start", {}, "Go\r\n\xEF\xBB\xBFX\r\n", {"Go", "\xEF\xBB\xBFX"}, false},
  };
  for (const auto& c : cases) {
    TwoAreaDrive drive;
    drive.Write("NEW.LST", c.list);
    std::vector<std::string> args{"C:\\NEW.LST"};
    args.insert(args.end(), c.tail.begin(), c.tail.end());
    auto plan = drive.Run(With(args, "/PLAN"));
    EXPECT_EQ(plan.output.find("byte-order mark (EF BB BF), which a run drops.\r\n") != std::string::npos, c.mark)
        << c.what << ": " << plan.output;
    auto r = drive.Run(args);
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.output;
    std::string records;
    for (const std::string& name : c.added) records += ExpectedAreaRecord(name);
    EXPECT_EQ(AddedRecords(drive), records) << c.what;
  }
}

// A name or tag field padded with NUL bytes rather than spaces is the same
// name or tag; the BBS's files keep their bytes.
TEST(ListLines, FieldsPaddedWithNulsMatchWhatTheListSays) {
  TwoAreaDrive drive;
  std::string areas = test::ReadHostFile(drive / test::kAreaFile);
  areas.replace(108 + 48, 60, "General Chat" + std::string(48, '\0'));
  drive.Write(test::kAreaFile, areas);
  std::string tags = test::ReadHostFile(drive / test::kEchoFile);
  tags.replace(2, 30, "RETRO" + std::string(20, '\0') + std::string(5, ' '));
  drive.Write(test::kEchoFile, tags);
  drive.Write("NEW.LST", "general chat\r\n");
  drive.Write("HUB.NA", "retro Old Retro\r\n");
  const test::Snapshot before = drive.Take();
  auto r = drive.Run({"C:\\NEW.LST", "/NEW"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("Line 1 skipped: \"general chat\" is the name of area 2.\r\n"), std::string::npos)
      << r.output;
  auto na = drive.Run({"C:\\HUB.NA", "/NA", "/NEW"});
  EXPECT_EQ(na.code, 0) << na.output;
  EXPECT_NE(na.output.find("Line 1 skipped: \"retro\" is the echo tag of area 1.\r\n"), std::string::npos)
      << na.output;
  EXPECT_EQ(drive.Take(), before);
}

// /NA /NEW skips a line for its tag alone; a name that repeats is added, and
// named, in the run and in the plan, which end with a warning.
TEST(ListLines, AHubsListIsJudgedByItsTags) {
  struct Case {
    const char* what;
    std::string list;
    std::vector<std::pair<std::string, std::string>> added;  // name, tag
    std::string said;
  };
  const Case cases[] = {
      {"the same description under other tags", "ADS1 BBS Ads\r\nADS2 BBS Ads\r\nADS3 bbs ads\r\n",
       {{"BBS Ads", "ADS1"}, {"BBS Ads", "ADS2"}, {"bbs ads", "ADS3"}},
       "Line 2: \"BBS Ads\" is also the name on line 1; added as area 4.\r\n"
       "Line 3: \"bbs ads\" is also the name on line 1; added as area 5.\r\n"},
      {"a tag in another case", "CHESS Chess\r\nchess Chess again\r\n", {{"Chess", "CHESS"}},
       "Line 2 skipped: \"chess\" is the echo tag on line 1.\r\n"},
      {"a tag of the BBS", "bbssoft BBS Software\r\nGO Go\r\n", {{"Go", "GO"}},
       "Line 1 skipped: \"bbssoft\" is the echo tag of area 2.\r\n"},
      {"a name of the BBS under a new tag", "CHAT Area 2\r\n", {{"Area 2", "CHAT"}},
       "Line 1: \"Area 2\" is also the name of area 2; added as area 3.\r\n"},
  };
  for (const auto& c : cases) {
    TwoAreaDrive drive;
    drive.Write("HUB.NA", c.list);
    const bool warned = c.said.find("also the name") != std::string::npos;
    auto plan = drive.Run({"C:\\HUB.NA", "/NA", "/NEW", "/PLAN"});
    EXPECT_EQ(plan.code, warned ? 1 : 0) << c.what << ": " << plan.output;
    // The plan says each beside its area.
    for (std::size_t from = 0, end; (end = c.said.find('\n', from)) != std::string::npos; from = end + 1) {
      EXPECT_NE(plan.output.find(c.said.substr(from, end + 1 - from)), std::string::npos) << c.what << ": " << plan.output;
    }
    auto r = drive.Run({"C:\\HUB.NA", "/NA", "/NEW"});
    EXPECT_EQ(r.code, plan.code) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find("Adding areas...\r\n" + c.said + "Updating user Last-Read's"), std::string::npos)
        << c.what << ": " << r.output;
    std::string records;
    std::string tags;
    int area = 3;
    for (const auto& [name, tag] : c.added) {
      records += ExpectedAreaRecord(name);
      tags += ExpectedEchoTag(static_cast<std::uint16_t>(area++), tag);
    }
    EXPECT_EQ(AddedRecords(drive), records) << c.what;
    EXPECT_EQ(test::ReadHostFile(drive / test::kEchoFile).substr(2 * 32), tags) << c.what;
  }
}

// /PLAN names each description that it cuts, with the name the area gets.
TEST(ListLines, APlanNamesTheDescriptionsThatItCuts) {
  TwoAreaDrive drive;
  const std::string description = "A description of seventy-one bytes, which goes on past its field...";
  drive.Write("HUB.NA", "SHORT Short\r\nLONG " + description + "\r\n");
  auto plan = drive.Run({"C:\\HUB.NA", "/NA", "/PLAN"});
  EXPECT_EQ(plan.code, 1) << plan.output;
  EXPECT_NE(plan.output.find("  Warning: line 2 is cut to 60 bytes: area 4 is named \"" + description.substr(0, 60) +
                             "\".\r\n"),
            std::string::npos)
      << plan.output;
  EXPECT_EQ(plan.output.find("line 1 is cut"), std::string::npos) << plan.output;
}

// A plain run says on standard error, after "Done.", what only the plan
// shows otherwise; standard output keeps its bytes.
TEST(ListLines, APlainRunNamesTheLinesToLookAtOnStandardError) {
  TwoAreaDrive drive;
  drive.Write("NEW.LST", "Area 1\r\n" + std::string(61, 'L') + "\r\nCaf\x82 Talk\r\nGo\r\ngo\r\n");
  auto r = drive.Run({"C:\\NEW.LST"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output, "\x1b[0;32mAdding areas...Updating user Last-Read's for 5 areas...Done.\r\n");
  // Windows ends these lines with CR LF.
  std::string said = r.errors.substr(r.errors.find("arearoll: Line"));
  said.erase(std::remove(said.begin(), said.end(), '\r'), said.end());
  EXPECT_EQ(said,
            "arearoll: Line 1: \"Area 1\" is also the name of area 1; added as area 3.\n"
            "arearoll: Line 2: cut to 60 bytes: area 4 is named \"" + std::string(60, 'L') + "\".\n"
            "arearoll: Line 3: bytes outside ASCII, which the nodes show in CP437: area 5 is named \"Caf\\x82 Talk\".\n"
            "arearoll: Line 5: \"go\" is also the name on line 4; added as area 7.\n");
  EXPECT_EQ(AddedRecords(drive).size(), 5u * 108);
}

// The reading ends at the line that would take the BBS past its 6553 areas:
// what follows it (here a line that would refuse the list for its own
// reason) is never read, and the run is refused for the limit.
TEST(ListLines, TheReadingEndsAtTheAreaLimit) {
  BbsDrive drive;
  drive.WriteAreas(6550);
  drive.WriteUsers(1, 6550);
  drive.Write("NEW.LST", "One\r\nTwo\r\n\r\nThree\r\nFour\r\nBell\a\r\n");
  const test::Snapshot before = drive.Take();
  auto r = drive.Run({"C:\\NEW.LST"});
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_NE(r.output.find("past 6553 areas"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("control byte"), std::string::npos) << r.output;
  EXPECT_EQ(drive.Take(), before);
  auto plan = drive.Run({"C:\\NEW.LST", "/PLAN"});
  EXPECT_EQ(plan.code, 255) << plan.output;
  EXPECT_NE(plan.output.find("Area 6553: \"Three\""), std::string::npos) << plan.output;
  EXPECT_NE(plan.output.find("\r\nLine 5 would add an area past the limit of 6553: a run reads no further.\r\n"),
            std::string::npos)
      << plan.output;
  EXPECT_EQ(plan.output.find("control byte"), std::string::npos) << plan.output;
  EXPECT_NE(plan.output.find("  The area limit of 6553: passed\r\n"), std::string::npos) << plan.output;
}

// An ECHOS.DAT of more tags than the table holds: the tag that only a search
// through the file finds is named with its own area's number.
TEST(ListLines, ASkippedLineNamesTheAreaOfTheTagEvenPastTheTable) {
  TwoAreaDrive drive;
  std::string tags;
  constexpr int kTags = 60000;
  for (int i = 0; i < kTags; ++i) tags += ExpectedEchoTag(static_cast<std::uint16_t>(i % 2 + 1), "X" + std::to_string(i));
  drive.Write(test::kEchoFile, tags);
  drive.Write("HUB.NA", "X59999 The last tag\r\n");
  auto r = drive.Run({"C:\\HUB.NA", "/NA", "/NEW"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("Line 1 skipped: \"X59999\" is the echo tag of area 2.\r\n"), std::string::npos)
      << r.output;
}

// Lines that repeat earlier ones are named up to a bound, then counted.
TEST(ListLines, ManySkippedLinesAreCountedPastTheFirstThousand) {
  TwoAreaDrive drive;
  std::string list = "Go\r\n";
  for (int i = 0; i < 1500; ++i) list += "go\r\n";
  drive.Write("NEW.LST", list);
  for (bool plan : {true, false}) {
    std::vector<std::string> args{"C:\\NEW.LST", "/NEW"};
    if (plan) args.push_back("/PLAN");
    auto r = drive.Run(args);
    EXPECT_NE(r.output.find("Line 1001 skipped: \"go\" is the name on line 1.\r\nAnd 500 more lines skipped.\r\n"),
              std::string::npos)
        << plan;
    EXPECT_EQ(r.output.find("Line 1002 skipped"), std::string::npos) << plan;
  }
}

}  // namespace
