/*
 * Checks how names from a list become area records, echo tags and index files in a bulletin
 * board's data. The first three tests call the record and file-name functions directly and compare
 * bytes or paths. The rest go through a fixture that writes a list to a test drive, runs the
 * program on it, then reads back the files left there. State passes between runs only through that
 * drive, so a second run in one test continues from the areas the first one added.
 */
#include "bbsdata/areas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

#include "support/bbs_drive.h"
#include "support/records.h"

namespace {

using test::BbsDrive;
using test::ExpectedAreaRecord;
using test::ExpectedEchoTag;

TEST(AreaRecords, MatchTheFileLayout) {
  bbs::AreaRecord record = bbs::NewAreaTemplate();
  bbs::SetAreaName(record, "Retro Computing");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.bytes), sizeof record.bytes),
            ExpectedAreaRecord("Retro Computing"));
  EXPECT_FALSE(bbs::IsBlankName(record));

  // 300 does not fit in one byte, so both bytes of the stored area number are checked. The tag has
  // to be made before the record's name is replaced by the long one below.
  bbs::EchoTagRecord tag = bbs::MakeEchoTag(record, 300);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tag.bytes), sizeof tag.bytes),
            ExpectedEchoTag(300, "Retro Computing"));

  // A 70-character name must be cut to the 60 bytes of the field and leave the rest of the record
  // unchanged.
  const std::string long_name = std::string(70, 'x');
  bbs::SetAreaName(record, long_name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.bytes), sizeof record.bytes),
            ExpectedAreaRecord(long_name.substr(0, 60)));
}

TEST(AreaRecords, BlankNamesAreSpacesAndTabsInTheFirstSixtyBytes) {
  struct Case {
    std::string line;
    bool blank;
  };
  // The last two cases sit on either side of the field's end: text after 60 spaces is cut off and
  // leaves a blank name, while an x after 59 spaces is the field's last byte and counts.
  const Case cases[] = {
      {"", true},
      {"    ", true},
      {"\t", true},
      {" \t \t", true},
      {"\tx", false},
      {std::string(60, ' ') + "beyond the field", true},
      {std::string(59, ' ') + "x", false},
  };
  bbs::AreaRecord record = bbs::NewAreaTemplate();
  for (const auto& c : cases) {
    bbs::SetAreaName(record, c.line);
    EXPECT_EQ(bbs::IsBlankName(record), c.blank) << '"' << c.line << '"';
  }
}

TEST(IndexFileName, KeepsThreeDigitsOfTheAreaNumber) {
  // The number in the name is the area modulo 1000, padded with zeros: 6553 gives 553, and 1000
  // gives 000.
  const std::pair<std::int32_t, const char*> cases[] = {
      {7, "C:\\BBS\\GLOBAL\\INDEXES\\MSGS_007.IDX"},
      {999, "C:\\BBS\\GLOBAL\\INDEXES\\MSGS_999.IDX"},
      {1000, "C:\\BBS\\GLOBAL\\INDEXES\\MSGS_000.IDX"},
      {1001, "C:\\BBS\\GLOBAL\\INDEXES\\MSGS_001.IDX"},
      {6553, "C:\\BBS\\GLOBAL\\INDEXES\\MSGS_553.IDX"},
  };
  for (const auto& [area, name] : cases) EXPECT_EQ(bbs::IndexFileName("C:\\", area).View(), name);
}

// A drive with old_areas records and no users, run with a list.
class AreaPhaseTest : public ::testing::Test {
 protected:
  test::ChildResult RunWith(const std::string& list, bool tags = false) {
    drive_.Write("NEW.LST", list);
    std::vector<std::string> args{"C:\\NEW.LST"};
    if (tags) args.push_back("/tags");
    return drive_.Run(args);
  }
  std::string Areas() const { return test::ReadHostFile(drive_ / test::kAreaFile); }
  std::string Echoes() const { return test::ReadHostFile(drive_ / test::kEchoFile); }
  bool HasIndex(const std::string& name) const {
    return std::filesystem::exists(drive_ / (std::string(test::kIndexDir) + "/" + name));
  }

  // Each test gets a new fixture and so a new drive, but runs within one test share it.
  BbsDrive drive_;
};

TEST_F(AreaPhaseTest, NumbersNewAreasAfterTheWholeRecords) {
  struct Case {
    std::size_t old_bytes;
    // Where the first new record must start: the old size rounded down to whole 108-byte records.
    // For 220 bytes that is 216, so two records stand and the first new area is number 3.
    std::size_t first_offset;
    const char* first_index;
  };
  const Case cases[] = {
      {0, 0, "MSGS_001.IDX"},
      {2 * 108, 216, "MSGS_003.IDX"},
      {41 * 108, 41 * 108, "MSGS_042.IDX"},
      {220, 216, "MSGS_003.IDX"},  // the partial record is written over
  };
  for (const auto& c : cases) {
    // A drive for each case, since areas added in one case would shift the numbers of the next.
    BbsDrive drive;
    std::string old(c.old_bytes, 'o');
    drive.Write(test::kAreaFile, old);
    drive.Write("NEW.LST", "First\r\nSecond\r\n");
    auto r = drive.Run({"C:\\NEW.LST"});
    ASSERT_EQ(r.code, 0) << r.output;
    std::string areas = test::ReadHostFile(drive / test::kAreaFile);
    EXPECT_EQ(areas, old.substr(0, c.first_offset) + ExpectedAreaRecord("First") + ExpectedAreaRecord("Second"))
        << c.old_bytes;
    EXPECT_TRUE(std::filesystem::exists(drive / (std::string(test::kIndexDir) + "/" + c.first_index)))
        << c.old_bytes;
  }
}

TEST_F(AreaPhaseTest, AddsOnlyNonBlankLines) {
  // The fourth line has text, but only past the 60-byte name field, so it counts as blank. Skipped
  // lines use up no area number: Real Name becomes area 1.
  auto r = RunWith("\r\n   \r\n\t\r\n" + std::string(60, ' ') + "ignored\r\nReal Name\r\n");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Areas(), ExpectedAreaRecord("Real Name"));
  EXPECT_TRUE(HasIndex("MSGS_001.IDX"));
  EXPECT_FALSE(HasIndex("MSGS_002.IDX"));
}

TEST_F(AreaPhaseTest, EmptyListStillMakesTheDataFiles) {
  auto r = RunWith("");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output, "\x1b[0;32mAdding areas...Updating user Last-Read's for 0 areas...Done.\r\n");
  EXPECT_TRUE(std::filesystem::exists(drive_ / test::kAreaFile));
  EXPECT_TRUE(std::filesystem::exists(drive_ / test::kEchoFile));
  EXPECT_EQ(Areas(), "");
  EXPECT_EQ(Echoes(), "");
}

TEST_F(AreaPhaseTest, EchoTagsOnlyWithTheOption) {
  drive_.Write(test::kEchoFile, "");
  auto r = RunWith("Alpha\r\nBeta\r\n", false);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Echoes(), "");

  // The first run left areas 1 and 2 without tags, so Gamma is tagged 3: tag numbers follow the
  // area records, not the count of tags. The 40-character name is cut to the tag's 30 bytes.
  r = RunWith("Gamma\r\n" + std::string(40, 'L') + "\r\n", true);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Echoes(), ExpectedEchoTag(3, "Gamma") + ExpectedEchoTag(4, std::string(30, 'L')));
}

TEST_F(AreaPhaseTest, IndexFilesWrapAtAThousandAndExistingOnesStay) {
  // With 998 areas present, the four new ones are 999 to 1002, whose index files end in 999, 000,
  // 001 and 002.
  drive_.WriteAreas(998);
  // An existing index in another case counts, and keeps its bytes.
  drive_.Write(std::string(test::kIndexDir) + "/msgs_999.idx", "kept");
  auto r = RunWith("A\r\nB\r\nC\r\nD\r\n");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(test::ReadHostFile(drive_ / (std::string(test::kIndexDir) + "/msgs_999.idx")), "kept");
  // No second file of the name in another case (Windows would not tell them
  // apart; a POSIX host would keep both).
  int named_999 = 0;
  for (const auto& entry : std::filesystem::directory_iterator(drive_ / test::kIndexDir)) {
    std::string name = entry.path().filename().string();
    // Names are folded to upper case before comparing, so a second file differing only in case
    // would raise the count to 2. The lambda takes unsigned char because toupper is undefined for
    // negative values other than EOF.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    named_999 += name == "MSGS_999.IDX";
  }
  EXPECT_EQ(named_999, 1);
  EXPECT_TRUE(HasIndex("MSGS_000.IDX"));
  EXPECT_TRUE(HasIndex("MSGS_001.IDX"));
  EXPECT_TRUE(HasIndex("MSGS_002.IDX"));
}

TEST_F(AreaPhaseTest, MissingIndexDirectoryOnlyLosesTheIndexFiles) {
  std::filesystem::remove_all(drive_ / test::kIndexDir);
  auto r = RunWith("Alpha\r\n", true);
  // The run is done, and says what it could not make.
  ASSERT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("Done.\r\nWarning: MSGS_001.IDX could not be made (Path not found)\r\n"), std::string::npos)
      << r.output;
  EXPECT_EQ(Areas(), ExpectedAreaRecord("Alpha"));
  EXPECT_EQ(Echoes(), ExpectedEchoTag(1, "Alpha"));
}

TEST_F(AreaPhaseTest, ReadOnlyListIsRead) {
  // Bare line feeds end lines as well as CR LF does, and a last line without an ending still
  // counts as a name.
  drive_.Write("NEW.LST", "Alpha\nBeta");
  std::filesystem::permissions(drive_ / "NEW.LST", std::filesystem::perms::owner_read);
  auto r = drive_.Run({"C:\\NEW.LST"}, {}, true);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Areas(), ExpectedAreaRecord("Alpha") + ExpectedAreaRecord("Beta"));
}

}  // namespace
