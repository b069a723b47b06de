/*
 * Runs the program on small BBS drives to check how it reads an area list, either as tag and
 * description lines (/NA) or as plain names, and which lines /NEW leaves out. A test writes a
 * list, runs the command line on it, then compares the exit code, the console text and the bytes
 * on the drive. Most cases start from two existing areas, so what a run appended lies past 2 * 108
 * bytes of area records and 2 * 32 bytes of echo tags, and numbering goes on at 3. The expected
 * bytes are built from one table of names and tags, which also supplies the counts and checksums.
 */
#include "bbsdata/arealist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "doslib/bits.h"
#include "support/bbs_drive.h"
#include "support/records.h"

namespace {

using test::BbsDrive;
using test::ExpectedAreaRecord;
using test::ExpectedEchoTag;

// One area that a run should add. Its place in the vector gives its number, so the order must be
// that of the list; the tag stays empty where the run writes no tags.
struct Added {
  std::string name;
  std::string tag;
};

// What the file holds past the first from bytes. The size is tested first because substr throws
// when from lies past the end; a file that did not grow gives an empty string.
std::string Tail(const BbsDrive& drive, const char* file, std::size_t from) {
  const std::string bytes = test::ReadHostFile(drive / file);
  return bytes.size() > from ? bytes.substr(from) : std::string();
}

std::string RecordsOf(const std::vector<Added>& added) {
  std::string out;
  for (const Added& a : added) out += ExpectedAreaRecord(a.name);
  return out;
}

// Numbers the tags upwards from first, the area number of the first one added: GO and CHESS with
// first 3 become the records of areas 3 and 4.
std::string TagsOf(const std::vector<Added>& added, int first) {
  std::string out;
  for (const Added& a : added) out += ExpectedEchoTag(static_cast<std::uint16_t>(first++), a.tag);
  return out;
}

std::uint32_t Crc(const std::string& bytes) {
  return dos::Crc32(0, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::uint32_t RecordLong(const std::string& record, std::uint16_t at) {
  return bbs::GetLong(std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()), at);
}

// A BBS of two areas of names and tags of their own, and users of them.
class TwoAreaDrive : public BbsDrive {
 public:
  TwoAreaDrive() {
    WriteNamedAreas(2);
    Write(test::kEchoFile, ExpectedEchoTag(1, "RETRO") + ExpectedEchoTag(2, "BBSSOFT"));
    users = WriteUsers(3, 2);
    Write("BBS/GLOBAL/INDEXES/MSGS_001.IDX", "");
    Write("BBS/GLOBAL/INDEXES/MSGS_002.IDX", "");
  }
  // The user file as it stood before the run, kept so that a test can work out the widened file
  // that the run should leave.
  std::string users;
};

TEST(AreaList, EachLineIsATagAndADescription) {
  struct Case {
    const char* what;
    std::string list;
    std::vector<Added> added;
  };
  // The tabs case shows the splitting: the leading tab is dropped, the run of tabs after CHESS
  // ends the tag, the single spaces inside "Chess and Go" stay, and the blanks at the end go.
  const Case cases[] = {
      {"a tag and a description", "FIDONEWS          FidoNews weekly\r\n", {{"FidoNews weekly", "FIDONEWS"}}},
      {"a tag alone names its area", "BBSSOFTX\r\n", {{"BBSSOFTX", "BBSSOFTX"}}},
      {"tabs", "\tCHESS\t\tChess and Go \t\r\n", {{"Chess and Go", "CHESS"}}},
      {"comments and blank lines",
       "; the hub's areas\r\n\r\n   \r\n  ; indented\r\nA1 One\n;A2 Two\r\n",
       {{"One", "A1"}}},
      {"lower case stays as written", "chess.talk  Chess talk\r\n", {{"Chess talk", "chess.talk"}}},
      {"a description cut to 60 bytes", "LONG " + std::string(70, 'd') + "\r\n", {{std::string(60, 'd'), "LONG"}}},
      {"a tag of 30 bytes", std::string(30, 'T') + " Thirty\r\n", {{"Thirty", std::string(30, 'T')}}},
      {"a last line without its end", "A1 One\r\nA2  Two", {{"One", "A1"}, {"Two", "A2"}}},
  };
  for (const auto& c : cases) {
    // A fresh drive for each case, so that the first area added is area 3 whatever the cases
    // before it did.
    TwoAreaDrive drive;
    drive.Write("HUB.NA", c.list);
    auto r = drive.Run({"C:\\HUB.NA", "/na"});
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.output;
    EXPECT_EQ(Tail(drive, test::kAreaFile, 2 * 108), RecordsOf(c.added)) << c.what;
    EXPECT_EQ(Tail(drive, test::kEchoFile, 2 * 32), TagsOf(c.added, 3)) << c.what;
    // Fits one or two added areas only; a case that adds three needs another range here.
    const std::string range = c.added.size() == 1 ? "Area 3 added.\r\n" : "Areas 3-4 added.\r\n";
    EXPECT_EQ(r.output, "\x1b[0;32mAdding areas...Updating user Last-Read's for " + std::to_string(c.added.size()) +
                            " areas...Done.\r\n" + range)
        << c.what;
    EXPECT_EQ(drive.Run({"/CHECK"}).code, 0) << c.what;
  }
}

TEST(AreaList, ATagLongerThanItsFieldIsRefusedBeforeTheFirstWrite) {
  TwoAreaDrive drive;
  drive.Write("HUB.NA", "A1 One\r\n; two\r\n" + std::string(31, 'T') + " Thirty-one\r\n");
  const test::Snapshot before = drive.Take();
  const std::string refusal =
      "Line 3: echo tag \"" + std::string(30, 'T') + "...\" is over 30 bytes.\r\n";
  auto r = drive.Run({"C:\\HUB.NA", "/NA", "/NEW"});
  EXPECT_EQ(r.code, 255) << r.output;
  // The report's first line, then the line that says which tag it was.
  EXPECT_NE(r.output.find("\r\nIllegal function call in reading C:\\HUB.NA\r\n" + refusal), std::string::npos)
      << r.output;
  EXPECT_EQ(drive.Take(), before);
  auto plan = drive.Run({"C:\\HUB.NA", "/PLAN", "/NA"});
  EXPECT_EQ(plan.code, 255) << plan.output;
  EXPECT_NE(plan.output.find(refusal), std::string::npos) << plan.output;
  EXPECT_EQ(drive.Take(), before);
}

TEST(NewOnly, SkipsWhatTheBbsOrAnEarlierLineHas) {
  struct Case {
    const char* what;
    std::vector<std::string> tail;
    std::string list;
    std::vector<Added> added;
    std::string skipped;  // the lines that say so
  };
  const Case cases[] = {
      {"a name there in another case", {"/NEW"}, "area 1\r\nChess\r\n", {{"Chess", ""}},
       "Line 1 skipped: \"area 1\" is the name of area 1.\r\n"},
      {"a name repeated in the list", {"/new"}, "Chess\r\n  CHESS \r\nGo\r\n", {{"Chess", ""}, {"Go", ""}},
       "Line 2 skipped: \"CHESS\" is the name on line 1.\r\n"},
      {"a tag there under another name", {"/NA", "/NEW"}, "retro Old Retro\r\nGO Go\r\n", {{"Go", "GO"}},
       "Line 1 skipped: \"retro\" is the echo tag of area 1.\r\n"},
      {"a tag repeated in the list", {"/NEW", "/NA"}, "GO Go\r\n; x\r\ngo Go again\r\n", {{"Go", "GO"}},
       "Line 3 skipped: \"go\" is the echo tag on line 1.\r\n"},
      {"a hub's list by its tag alone", {"/NA", "/NEW"}, "BBSSOFT Area 1\r\n", {},
       "Line 1 skipped: \"BBSSOFT\" is the echo tag of area 2.\r\n"},
      {"a name before a tag, by name", {"/TAGS", "/NEW"}, "Area 1\r\n", {},
       "Line 1 skipped: \"Area 1\" is the name of area 1.\r\n"},
      {"a tag of a name's first 30 bytes", {"/TAGS", "/NEW"}, "Chess\r\n" + std::string(30, 'x') + "1\r\n" +
       std::string(30, 'X') + "2\r\n", {{"Chess", "Chess"}, {std::string(30, 'x') + "1", std::string(30, 'x')}},
       "Line 3 skipped: \"" + std::string(30, 'X') + "\" is the echo tag on line 2.\r\n"},
      {"without /TAGS tags are not judged", {"/NEW"}, "RETRO\r\n", {{"RETRO", ""}}, ""},
  };
  for (const auto& c : cases) {
    TwoAreaDrive drive;
    drive.Write("NEW.LST", c.list);
    std::vector<std::string> args{"C:\\NEW.LST"};
    args.insert(args.end(), c.tail.begin(), c.tail.end());
    std::vector<std::string> plan_args = args;
    plan_args.push_back("/PLAN");
    // The plan has to come before the run: afterwards the names would already be in the BBS, and
    // the plan would skip them.
    auto plan = drive.Run(plan_args);
    auto r = drive.Run(args);
    // Works because the cases with two switches have /NA or /TAGS beside /NEW, and those with one
    // have /NEW alone. A case with two switches that writes no tags would need another test here.
    const bool tags = c.tail.size() > 1;
    // With nothing added there is no area range to expect and no new run record to read, so the
    // checks below do not apply.
    if (c.added.empty()) {
      EXPECT_EQ(r.code, 0) << c.what;
      EXPECT_EQ(r.output, "\x1b[0;32mAdding areas...\r\n" + c.skipped + "No new areas: nothing was changed.\r\n");
      continue;
    }
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.output;
    EXPECT_EQ(Tail(drive, test::kAreaFile, 2 * 108), RecordsOf(c.added)) << c.what;
    EXPECT_EQ(Tail(drive, test::kEchoFile, 2 * 32), tags ? TagsOf(c.added, 3) : "") << c.what;
    const std::string n = std::to_string(c.added.size());
    const std::string range = c.added.size() == 1 ? "Area 3 added.\r\n" : "Areas 3-4 added.\r\n";
    // The first skipped line needs a line of its own, so "Adding areas..." is then followed by a
    // line end; with nothing skipped the progress text runs on in one line.
    EXPECT_EQ(r.output, !c.skipped.empty()
                            ? "\x1b[0;32mAdding areas...\r\n" + c.skipped + "Updating user Last-Read's for " + n +
                                  " areas...Done.\r\n" + range
                            : "\x1b[0;32mAdding areas...Updating user Last-Read's for " + n + " areas...Done.\r\n" +
                                  range)
        << c.what;
    // The plan names the same lines, and the same areas.
    EXPECT_NE(plan.output.find(c.skipped), std::string::npos) << c.what << ": " << plan.output;
    EXPECT_NE(plan.output.find(n + (c.added.size() == 1 ? " area, " : " areas, ")), std::string::npos)
        << c.what << ": " << plan.output;
    // The run record describes what was added, and no more.
    const std::string record = test::ReadHostFile(drive / test::kRunRecord);
    EXPECT_EQ(bbs::GetWord(std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()),
                           bbs::RunRecord::kNewAreas),
              c.added.size())
        << c.what;
    // Both checksums cover only the appended records, not the whole files; the one for tags is 0
    // when the run wrote none.
    EXPECT_EQ(RecordLong(record, bbs::RunRecord::kAreaCrc), Crc(RecordsOf(c.added))) << c.what;
    EXPECT_EQ(RecordLong(record, bbs::RunRecord::kTagCrc), tags ? Crc(TagsOf(c.added, 3)) : 0u) << c.what;
    EXPECT_EQ(test::ReadHostFile(drive / test::kUserFile), test::ExpectedWidened(drive.users, 2, static_cast<int>(c.added.size())))
        << c.what;
    auto check = drive.Run({"/CHECK"});
    EXPECT_EQ(check.code, 0) << c.what << ": " << check.output;
  }
}

TEST(NewOnly, ARunThatFindsNothingNewChangesNothing) {
  TwoAreaDrive drive;
  drive.Write("NEW.LST", "Chess\r\n");
  // Makes Chess area 3 and leaves a run record, which the undo at the end depends on.
  ASSERT_EQ(drive.Run({"C:\\NEW.LST", "/TAGS"}).code, 0);
  drive.Write("NEW.LST", "AREA 2\r\nchess\r\n");
  const test::Snapshot before = drive.Take();
  // Rewriting the user file with the same bytes would pass the snapshot comparison, so its time is
  // compared as well.
  const auto user_time = std::filesystem::last_write_time(drive / test::kUserFile);
  auto r = drive.Run({"C:\\NEW.LST", "/TAGS", "/NEW"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output,
            "\x1b[0;32mAdding areas...\r\n"
            "Line 1 skipped: \"AREA 2\" is the name of area 2.\r\n"
            "Line 2 skipped: \"chess\" is the name of area 3.\r\n"
            "No new areas: nothing was changed.\r\n");
  // The run record is still the last run's, which /UNDO takes back.
  EXPECT_EQ(drive.Take(), before);
  EXPECT_EQ(std::filesystem::last_write_time(drive / test::kUserFile), user_time);
  auto undo = drive.Run({"/UNDO"});
  EXPECT_EQ(undo.code, 0) << undo.output;
  // Two records are left of three: the undo took back Chess, added by the first run, so the run
  // that found nothing had not replaced that record.
  EXPECT_EQ(test::ReadHostFile(drive / test::kAreaFile).size(), 2u * 108);
}

TEST(NewOnly, AnEmptyBbsGetsEveryNameOnce) {
  BbsDrive drive;
  drive.Write("NEW.LST", "One\r\nTwo\r\none\r\n");
  auto r = drive.Run({"C:\\NEW.LST", "/NEW"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(test::ReadHostFile(drive / test::kAreaFile), ExpectedAreaRecord("One") + ExpectedAreaRecord("Two"));
  EXPECT_NE(r.output.find("Line 3 skipped: \"one\" is the name on line 1.\r\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Done.\r\nAreas 1-2 added.\r\n"), std::string::npos) << r.output;
}

}  // namespace
