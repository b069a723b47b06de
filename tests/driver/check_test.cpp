#include "driver/check.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/records.h"
#include "bbsdata/runlock.h"
#include "doslib/bits.h"
#include "platform/posix/sys-posix.h"
#include "platform/sys.h"
#include "support/bbs_drive.h"
#include "support/cut_off.h"
#include "support/in_process.h"

namespace {

using test::BbsDrive;

// A BBS whose files agree: 41 areas of names of their own, their tags and
// index files, 7 users.
class HealthyDrive : public BbsDrive {
 public:
  HealthyDrive() {
    WriteNamedAreas(41);
    std::string tags;
    for (int n = 1; n <= 41; ++n) tags += Tag(n);
    Write(test::kEchoFile, tags);
    WriteUsers(7, 41);
    for (int n = 1; n <= 41; ++n) Write(IndexName(n), "");
  }
  // The resize also cuts text longer than size, so the result has exactly that many bytes and
  // fixed-width records stay aligned.
  static std::string Padded(std::string text, std::size_t size) {
    text.resize(size, ' ');
    return text;
  }
  static std::string Tag(int area) {
    // A tag is 32 bytes: the area number, low byte first, then 30 bytes of text. The high byte is
    // fixed at zero here, which is enough for the small numbers used with this class. The braces
    // matter, since parentheses would ask for a repeated character.
    return std::string{static_cast<char>(area), '\0'} + Padded("TAG" + std::to_string(area), 30);
  }
  static std::string IndexName(int area) {
    char name[40];
    std::snprintf(name, sizeof name, "%s/MSGS_%03d.IDX", test::kIndexDir, area);
    return name;
  }
  void Append(const std::string& rel, const std::string& bytes) const {
    Write(rel, test::ReadHostFile(*this / rel) + bytes);
  }
};

// A run record of a run that was cut off: a done record put back in progress.
std::string CutOffRecord() {
  // The record comes from a real run on a drive of its own, so the drive under test is not changed
  // by that run.
  HealthyDrive drive;
  drive.Write("NEW.LST", "New\r\n");
  EXPECT_EQ(drive.Run({"C:\\NEW.LST"}).code, 0);
  std::string record = test::ReadHostFile(drive / test::kRunRecord);
  record[bbs::RunRecord::kState] = static_cast<char>(bbs::RunRecord::kInProgress);
  // The state byte has just changed, so the checksum is made again. It covers the bytes before
  // kChecksum, not itself, and is stored low byte first: 0x11223344 becomes 44 33 22 11.
  const std::uint32_t crc = dos::Crc32(0, std::span(reinterpret_cast<const std::uint8_t*>(record.data()),
                                                    bbs::RunRecord::kChecksum));
  for (int i = 0; i < 4; ++i) record[bbs::RunRecord::kChecksum + i] = static_cast<char>(crc >> (8 * i));
  return record;
}

// What the Leftovers row says to do about a cut-off run's record.
const std::string kRepairStep = ": the next run repairs it, or arearoll /REPAIR where the files have no locks\r\n";
// The last line beside the record of a cut-off run that explains the files.
const std::string kCutOffVerdict = "\r\nA cut-off run: the next run, or arearoll /REPAIR, puts it right\r\n";

TEST(Check, PassesAHealthyDrive) {
  HealthyDrive drive;
  const test::Snapshot before = drive.Take();
  auto r = drive.Run({"/check"});
  EXPECT_EQ(r.code, 0);
  // The whole report is compared, so an extra or reordered row fails too. A user record takes 5
  // bytes per area, hence 41 * 5 = 205.
  EXPECT_EQ(r.output,
            "Areas:     41 whole records\r\n"
            "Echo tags: 41\r\n"
            "Users:     7 records of 205 bytes (41 areas)\r\n"
            "Indexes:   none missing\r\n"
            "Leftovers: none\r\n"
            "All files agree.\r\n");
  EXPECT_EQ(drive.Take(), before);
}

TEST(Check, FindsEachFault) {
  struct Case {
    const char* what;
    std::function<void(HealthyDrive&)> damage;
    int code;
    std::string line;  // the row that tells it
    std::string verdict = {};  // the last line, where it is not the code's own
  };
  const Case cases[] = {
      {"USERMSGS one area too narrow", [](HealthyDrive& d) { d.WriteUsers(7, 40); }, 255,
       "Users:     6 records of 205 bytes (41 areas), and 170 bytes past them; the size would divide into "
       "whole records of 40, 35 or 28 areas\r\n"},
      {"a dangling echo tag", [](HealthyDrive& d) { d.Append(test::kEchoFile, HealthyDrive::Tag(42)); }, 255,
       "Echo tags: 42; 1 naming no area\r\n"},
      // The same area tagged again: no pair of areas, but a warning.
      {"an area tagged twice", [](HealthyDrive& d) { d.Append(test::kEchoFile, HealthyDrive::Tag(7)); }, 1,
       "Echo tags: 42; 1 more for areas tagged already\r\n"},
      {"a partial area record", [](HealthyDrive& d) { d.Append(test::kAreaFile, std::string(30, 'p')); }, 1,
       "Areas:     41 whole records, and a partial record of 30 bytes\r\n"},
      {"a partial user record", [](HealthyDrive& d) { d.Append(test::kUserFile, "abc"); }, 1,
       "Users:     7 records of 205 bytes (41 areas), and a partial record of 3 bytes\r\n"},
      {"missing index files",
       [](HealthyDrive& d) {
         for (int n : {5, 6, 7, 40, 41}) std::filesystem::remove(d / HealthyDrive::IndexName(n));
       },
       1, "Indexes:   missing MSGS_005.IDX MSGS_006.IDX MSGS_007.IDX and 2 more\r\n"},
      {"a leftover TEMPFILE.TMP", [](HealthyDrive& d) { d.Write("TEMPFILE.TMP", "old"); }, 1,
       "Leftovers: TEMPFILE.TMP\r\n"},
      {"a leftover USERMSGS.$$$", [](HealthyDrive& d) { d.Write(std::string(test::kUserFile) + ".$$$", "old"); }, 1,
       "Leftovers: C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS.$$$\r\n"},
      {"the record of a cut-off run", [](HealthyDrive& d) { d.Write(test::kRunRecord, CutOffRecord()); }, 1,
       "Leftovers: the record of a cut-off run, C:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN" + kRepairStep, kCutOffVerdict},
      {"a torn run record", [](HealthyDrive& d) { d.Write(test::kRunRecord, "ARUN torn"); }, 1,
       "Leftovers: the record of a cut-off run, C:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN" + kRepairStep},
      {"a leftover TEMPFILE.TMP beside the record of a cut-off run",
       [](HealthyDrive& d) {
         d.Write("TEMPFILE.TMP", "half");
         d.Write(test::kRunRecord, CutOffRecord());
       },
       1, "Leftovers: TEMPFILE.TMP; the record of a cut-off run, C:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN" + kRepairStep,
       kCutOffVerdict},
  };
  for (const auto& c : cases) {
    HealthyDrive drive;
    c.damage(drive);
    const test::Snapshot before = drive.Take();
    auto r = drive.Run({"/CHECK"});
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(c.line), std::string::npos) << c.what << ": " << r.output;
    const std::string verdict = !c.verdict.empty() ? c.verdict
                                : c.code == 1      ? "\r\nWarnings only.\r\n"
                                                   : "\r\nDamage: the files disagree.\r\n";
    EXPECT_TRUE(r.output.ends_with(verdict)) << c.what << ": " << r.output;
    EXPECT_EQ(drive.Take(), before) << c.what;
  }
}

// The areas of one name, and of one echo tag, in pairs: each area with the
// lowest-numbered area that has its name or tag. Two areas of one name
// under echo tags of their own are a row of information; where either has
// no tag, or both have the same, the pair is a warning.
TEST(Check, NamesBothAreasOfADuplicate) {
  // The names and the echo-tag records that a case writes over HealthyDrive's
  // "Area n", each tagged once in order as "TAGn".
  struct Files {
    std::map<int, std::string> names;               // area: its name field, padded with spaces
    std::vector<std::pair<int, std::string>> tags;  // area, tag field, in the file's order
    void Untag(int area) {
      std::erase_if(tags, [area](const auto& tag) { return tag.first == area; });
    }
    void Retag(int area, const std::string& text) {
      for (auto& tag : tags) {
        if (tag.first == area) tag.second = text;
      }
    }
  };
  struct Case {
    const char* what;
    std::function<void(Files&)> change;
    int code;
    std::string area_row;
    std::string names_row;  // the row of information, if there is one
    std::string tag_row;
  };
  const std::string kAreas = "Areas:     41 whole records";
  const Case cases[] = {
      {"one name under two tags", [](Files& f) { f.names[7] = "  AREA 2"; }, 0, kAreas + "\r\n",
       "Names:     area 7 has the name of area 2, under an echo tag of its own\r\n", "Echo tags: 41\r\n"},
      {"one name, the higher area untagged",
       [](Files& f) {
         f.names[7] = "area 2";
         f.Untag(7);
       },
       1, kAreas + "; area 7 has the name of area 2\r\n", "", "Echo tags: 40\r\n"},
      {"one name, the lower area untagged",
       [](Files& f) {
         f.names[9] = "Area 2";
         f.Untag(2);
       },
       1, kAreas + "; area 9 has the name of area 2\r\n", "", "Echo tags: 40\r\n"},
      {"one name under one tag",
       [](Files& f) {
         f.names[7] = "Area 2";
         f.Retag(7, "tag2");
       },
       1, kAreas + "; area 7 has the name of area 2\r\n", "",
       "Echo tags: 41; area 7 has the echo tag of area 2\r\n"},
      {"two tags alike",
       [](Files& f) {
         f.Retag(9, "tag3");
         f.Retag(10, "TAG4");
       },
       1, kAreas + "\r\n", "",
       "Echo tags: 41; area 9 has the echo tag of area 3, area 10 has the echo tag of area 4\r\n"},
      // Trailing NULs are blanks, as spaces are; the bytes in between count.
      {"fields padded with NULs",
       [](Files& f) {
         f.names[7] = std::string("Area 2") + std::string(54, '\0');
         f.Untag(7);
         f.names[8] = std::string("Area 3 \0 \0", 10);
         f.Untag(8);
         f.names[11] = std::string("Area\0 4", 8);
         f.Untag(11);
         f.Retag(10, std::string("TAG4") + std::string(26, '\0'));
       },
       1, kAreas + "; area 7 has the name of area 2, area 8 has the name of area 3\r\n", "",
       "Echo tags: 38; area 10 has the echo tag of area 4\r\n"},
      // Areas in the order of their numbers, past the first three a count.
      {"many of one name",
       [](Files& f) {
         for (int area : {30, 5, 20, 12, 9}) {
           f.names[area] = "Same";
           f.Untag(area);
         }
         f.names[3] = f.names[4] = "Pair";
         f.Untag(4);
       },
       1,
       kAreas +
           "; area 4 has the name of area 3, area 9 has the name of area 5, area 12 has the name of area 5 and 2 "
           "more\r\n",
       "", "Echo tags: 35\r\n"},
      // The lowest-numbered area of a tag, wherever its record stands.
      {"tags out of the areas' order",
       [](Files& f) {
         std::reverse(f.tags.begin(), f.tags.end());
         f.Retag(20, "TAG6");
       },
       1, kAreas + "\r\n", "", "Echo tags: 41; area 20 has the echo tag of area 6\r\n"},
      // Two pairs of information, beside a pair that is a warning.
      {"information beside a warning",
       [](Files& f) {
         f.names[7] = f.names[8] = f.names[12] = "Area 2";
         f.Untag(8);
         f.names[40] = "Area 39";
       },
       1, kAreas + "; area 8 has the name of area 2\r\n",
       "Names:     area 7 has the name of area 2, area 12 has the name of area 2, area 40 has the name of area 39, "
       "each under an echo tag of its own\r\n",
       "Echo tags: 40\r\n"},
  };
  for (const auto& c : cases) {
    HealthyDrive drive;
    Files files;
    for (int n = 1; n <= 41; ++n) files.tags.emplace_back(n, "TAG" + std::to_string(n));
    c.change(files);
    std::string areas = test::ReadHostFile(drive / test::kAreaFile);
    for (const auto& [area, name] : files.names) {
      areas.replace(static_cast<std::size_t>(area - 1) * 108 + 48, 60, HealthyDrive::Padded(name, 60));
    }
    drive.Write(test::kAreaFile, areas);
    std::string tags;
    for (const auto& [area, text] : files.tags) {
      tags += std::string{static_cast<char>(area), '\0'} + HealthyDrive::Padded(text, 30);
    }
    drive.Write(test::kEchoFile, tags);
    const test::Snapshot before = drive.Take();
    auto r = drive.Run({"/CHECK"});
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.output;
    EXPECT_TRUE(r.output.starts_with(c.area_row + c.names_row + c.tag_row)) << c.what << ": " << r.output;
    EXPECT_TRUE(r.output.ends_with(c.code == 0 ? "\r\nAll files agree.\r\n" : "\r\nWarnings only.\r\n"))
        << c.what << ": " << r.output;
    EXPECT_EQ(drive.Take(), before) << c.what;
  }
}

// The Users row in words: a count of 1 takes the singular; the area counts
// that would divide USERMSGS, when it does not divide into records of the
// areas, follow the bytes past the whole records.
TEST(Check, SaysWhatTheUserRecordsAre) {
  struct Case {
    int areas;
    std::string users;  // USERMSGS's bytes
    std::string row;
  };
  // Only the size of USERMSGS matters to these rows, so filler bytes do. In the last case 6569 * 5
  // = 32845 bytes hold 3284 records of 10 and leave 5.
  const Case cases[] = {
      {1, std::string(5, 'u'), "Users:     1 record of 5 bytes (1 area)\r\n"},
      {2, std::string(20, 'u'), "Users:     2 records of 10 bytes (2 areas)\r\n"},
      // 6569 entries of 5 bytes, a prime past the 6553 areas of the system:
      // only records of 1 area would divide them.
      {2, std::string(6569 * 5, 'u'),
       "Users:     3284 records of 10 bytes (2 areas), and 5 bytes past them; the size would divide into whole "
       "records of 1 area\r\n"},
  };
  for (const auto& c : cases) {
    BbsDrive drive;
    drive.WriteAreas(c.areas);
    drive.Write(test::kUserFile, c.users);
    auto r = drive.Run({"/CHECK"});
    EXPECT_NE(r.output.find("\r\n" + c.row), std::string::npos) << c.row << r.output;
  }
}

// A drive of n areas, each tagged once in order, with every index file and
// no users; the tags may be changed before WriteTags.
class LargeDrive : public BbsDrive {
 public:
  explicit LargeDrive(int n) {
    WriteNamedAreas(n);
    for (int i = 0; i < n; ++i) tags += Tag(i + 1);
    // Index names have three digits, so there are at most 1000, MSGS_000 to MSGS_999. The drives
    // of 2049 and 6553 areas both get the full set.
    for (int slot = 0; slot < std::min(n, 1000); ++slot) Write(HealthyDrive::IndexName(slot), "");
  }
  static std::string Tag(int area) {
    // Both bytes of the number are needed here: area 2050 is 0x0802 and is stored as 02 08.
    return std::string{static_cast<char>(area & 0xFF), static_cast<char>(area >> 8)} +
           HealthyDrive::Padded("T" + std::to_string(area), 30);
  }
  // Tag number i (from 1) names area instead.
  void Retag(int i, int area) { tags.replace(static_cast<std::size_t>(i - 1) * 32, 32, Tag(area)); }
  void WriteTags() const { Write(test::kEchoFile, tags); }

  // Holds 32 bytes per tag in order, so tag i starts at (i - 1) * 32, which Retag relies on.
  // Nothing reaches the drive until WriteTags.
  std::string tags;
};

TEST(Check, ReadsEveryTagPast64KBytes) {
  struct Case {
    const char* what;
    int areas;
    std::function<void(LargeDrive&)> change;
    int code;
    std::string tag_row;
  };
  const Case cases[] = {
      {"2049 areas", 2049, [](LargeDrive&) {}, 0, "Echo tags: 2049\r\n"},
      {"6553 areas", 6553, [](LargeDrive&) {}, 0, "Echo tags: 6553\r\n"},
      {"a dangling tag after tag 2048", 2049, [](LargeDrive& d) { d.tags += LargeDrive::Tag(2050); }, 255,
       "Echo tags: 2050; 1 naming no area\r\n"},
      {"a tag of no area after tag 2048", 6553, [](LargeDrive& d) { d.Retag(4000, 0); }, 255,
       "Echo tags: 6553; 1 naming no area\r\n"},
      {"an area tagged again after tag 2048", 6553, [](LargeDrive& d) { d.Retag(6000, 5000); }, 1,
       "Echo tags: 6553; 1 more for areas tagged already\r\n"},
      {"an area's tag alike after tag 2048", 6553,
       [](LargeDrive& d) { d.tags.replace(5999 * 32 + 2, 30, HealthyDrive::Padded("t5000", 30)); }, 1,
       "Echo tags: 6553; area 6000 has the echo tag of area 5000\r\n"},
      // More tags than one read of the host's stream buffer takes.
      {"tags past 8192",
       6553,
       [](LargeDrive& d) {
         for (int area = 1; area <= 1647; ++area) d.tags += LargeDrive::Tag(area);
         d.tags += LargeDrive::Tag(0);
       },
       255,
       "Echo tags: 8201; 1 naming no area; 1647 more for areas tagged already\r\n"},
  };
  for (const auto& c : cases) {
    LargeDrive drive(c.areas);
    c.change(drive);
    drive.WriteTags();
    auto r = drive.Run({"/CHECK"});
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.output;
    EXPECT_EQ(r.output, "Areas:     " + std::to_string(c.areas) + " whole records\r\n" + c.tag_row +
                            "Users:     0 records of " + std::to_string(5 * c.areas) + " bytes (" +
                            std::to_string(c.areas) + " areas)\r\n"
                            "Indexes:   none missing\r\nLeftovers: none\r\n" +
                            (c.code == 0 ? "All files agree.\r\n"
                             : c.code == 1 ? "Warnings only.\r\n"
                                           : "Damage: the files disagree.\r\n"))
        << c.what;
  }
}

TEST(Check, FailsWhereNoBbsTreeIs) {
  for (bool file_in_its_place : {false, true}) {
    BbsDrive drive;
    std::filesystem::remove_all(drive / "BBS");
    // A plain file at the directory's path must give the same answer as no path at all.
    if (file_in_its_place) drive.Write("BBS/GLOBAL", "not a directory");
    const test::Snapshot before = drive.Take();
    auto r = drive.Run({"/CHECK"});
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_EQ(r.output, "No BBS here: no directory C:\\BBS\\GLOBAL\r\n");
    EXPECT_EQ(drive.Take(), before);
  }
}

// Files of holes, as large as the temporary file system lets them be.
bool MakeSparse(const std::string& path, std::uintmax_t size) {
  // The error_code overload does not throw, so a refusal comes back as false and the callers skip
  // the test instead of failing it.
  std::error_code e;
  std::filesystem::resize_file(path, size, e);
  return !e;
}

TEST(Check, CallsMoreAreasThanTheSystemHoldsDamage) {
  struct Case {
    std::uintmax_t size;
    std::string row;
  };
  // 6554 is one past the limit. For 1 << 30 bytes, 9942053 * 108 = 1073741724, which leaves 100 of
  // 1073741824.
  const Case cases[] = {
      {6554 * 108, "Areas:     6554 whole records, more than the 6553 that the system holds\r\n"},
      {std::uintmax_t{1} << 30,
       "Areas:     9942053 whole records, more than the 6553 that the system holds, and a partial record of 100 "
       "bytes\r\n"},
  };
  for (const auto& c : cases) {
    HealthyDrive drive;
    if (!MakeSparse(drive / test::kAreaFile, c.size)) GTEST_SKIP() << "the temporary file system refuses a sparse file";
    auto r = drive.Run({"/CHECK"});
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_EQ(r.output.substr(0, c.row.size()), c.row) << r.output;
    EXPECT_NE(r.output.find("\r\nUsers:     not judged beside so many areas\r\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\r\nDamage: the files disagree.\r\n"), std::string::npos) << r.output;
  }
}

TEST(Check, MeasuresAUserFilePast2GBytes) {
  // The file of 3221225472 bytes is past 2147483647, the largest signed 32-bit value, so a
  // narrower size field cannot be tested with it.
  if (sizeof(dos::SysFileFacts::size) < sizeof(std::int64_t)) {
    GTEST_SKIP() << "this build measures files in 32 bits";
  }
  HealthyDrive drive;
  // 15713294 records of 205 bytes and 202 bytes past them.
  if (!MakeSparse(drive / test::kUserFile, 3221225472u)) {
    GTEST_SKIP() << "the temporary file system refuses a sparse file of 3 GB";
  }
  auto r = drive.Run({"/CHECK"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("\r\nUsers:     15713294 records of 205 bytes (41 areas), and a partial record of 202 bytes\r\n"),
            std::string::npos)
      << r.output;
}

// What /CHECK says first beside the record of a cut-off run that the repair
// would take: the line of that repair.
const std::string kJudgedAsRepaired = "Judged as the repair would leave them: ";

// A run killed at calls 1, 3, 5 ... of the host's seam: /CHECK never calls
// what it left damage. Beside its record in progress the files are judged as
// the repair would leave them, which /CHECK names, with a warning; the repair
// then does what /CHECK said, and after it the files agree.
TEST(Check, JudgesWhatAKilledRunLeftByItsRecord) {
  HealthyDrive drive;
  drive.Write("NEW.LST", "Retro Computing\r\nOff Topic\r\n");
  const test::Snapshot before = drive.Take();
  int rolled_back = 0;
  int completed = 0;
  for (std::uint64_t nth = 1;; nth += 2) {
    drive.Restore(before);
    auto cut = test::RunInProcess(drive, "C:\\NEW.LST /TAGS", [&] { dos::PosixKillAtCall(nth); });
    if (cut.exited) {
      EXPECT_EQ(cut.code, 0) << cut.output;
      break;
    }
    const std::string where = "killed at call " + std::to_string(nth) + ": ";
    const std::string record = std::filesystem::exists(drive / test::kRunRecord)
                                   ? test::ReadHostFile(drive / test::kRunRecord)
                                   : std::string();
    const bool in_progress =
        record.size() == bbs::RunRecord::kBytes &&
        bbs::GetWord(std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()),
                     bbs::RunRecord::kState) == bbs::RunRecord::kInProgress;
    auto check = test::RunInProcess(drive, "/CHECK");
    EXPECT_TRUE(check.code == 0 || check.code == 1) << where << check.output;
    EXPECT_EQ(check.output.find("Damage"), std::string::npos) << where << check.output;
    if (!in_progress) continue;
    EXPECT_EQ(check.code, 1) << where << check.output;
    EXPECT_TRUE(check.output.ends_with(kCutOffVerdict)) << where << check.output;
    ASSERT_TRUE(check.output.starts_with(kJudgedAsRepaired)) << where << check.output;
    const std::string said =
        check.output.substr(kJudgedAsRepaired.size(), check.output.find("\r\n") - kJudgedAsRepaired.size());
    auto repair = test::RunInProcess(drive, "/REPAIR");
    EXPECT_EQ(repair.code, 0) << where << repair.output;
    EXPECT_NE(repair.output.find(said + "\r\n"), std::string::npos) << where << said << "\n" << repair.output;
    rolled_back += said.starts_with("Rolled back a cut-off run: 2 areas taken back");
    completed += said.starts_with("Completed a cut-off run: its 2 areas stay");
    auto again = test::RunInProcess(drive, "/CHECK");
    EXPECT_EQ(again.code, 0) << where << again.output;
    EXPECT_TRUE(again.output.ends_with("\r\nAll files agree.\r\n")) << where << again.output;
  }
  EXPECT_GT(rolled_back, 0);
  EXPECT_GT(completed, 0);
}

// Beside the record of a cut-off run, what that run does not explain is
// damage still: a tag of no area among the old ones, and files changed
// since the run, whose repair is refused.
TEST(Check, CallsWhatACutOffRunDoesNotExplainDamage) {
  struct Case {
    const char* what;
    bool before_commit;
    std::function<void(HealthyDrive&)> change;
    std::string row;
    bool judged;  // as the repair would leave the files
  };
  const auto tag_of_no_area = [](HealthyDrive& d) {
    std::string tags = test::ReadHostFile(d / test::kEchoFile);
    tags[5 * 32] = '\0';
    d.Write(test::kEchoFile, tags);
  };
  const Case cases[] = {
      {"an old tag of no area, cut off before the commit", true, tag_of_no_area,
       "\r\nEcho tags: 41; 1 naming no area\r\n", true},
      {"an old tag of no area, cut off after the commit", false, tag_of_no_area,
       "\r\nEcho tags: 43; 1 naming no area\r\n", true},
      {"messages in a new area since",
       true,
       [](HealthyDrive& d) { d.Write(HealthyDrive::IndexName(42), "a message"); },
       "\r\nLeftovers: TEMPFILE.TMP; the record of a cut-off run, C:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN, which a "
       "repair refuses: files changed since it\r\n",
       false},
  };
  for (const auto& c : cases) {
    HealthyDrive drive;
    drive.Write("NEW.LST", "Retro Computing\r\nOff Topic\r\n");
    test::CutOffRun(drive, "C:\\NEW.LST /TAGS", c.before_commit);
    c.change(drive);
    const test::Snapshot left = drive.Take();
    auto r = drive.Run({"/CHECK"});
    EXPECT_EQ(r.code, 255) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(c.row), std::string::npos) << c.what << ": " << r.output;
    EXPECT_EQ(r.output.starts_with(kJudgedAsRepaired), c.judged) << c.what << ": " << r.output;
    EXPECT_TRUE(r.output.ends_with("\r\nDamage: the files disagree.\r\n")) << c.what << ": " << r.output;
    EXPECT_EQ(drive.Take(), left) << c.what;
  }
}

TEST(Check, JudgesNothingWhileARunHoldsTheLock) {
  HealthyDrive drive;
  // The dangling tag is damage put there on purpose: while the lock is held the check must not
  // report it, and the last run of this test must.
  drive.Append(test::kEchoFile, HealthyDrive::Tag(99));
  // Another run's lock, as a run takes it.
  const int fd = ::open((drive / test::kAreaFile).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The empty braces zero the whole struct, including l_pid, which must be 0 for an F_OFD_SETLK
  // call.
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = bbs::kRunLockOffset;
  range.l_len = 1;
  // This lock belongs to the open file description. A classic F_SETLK lock would be dropped as
  // soon as this process closed any other descriptor of the same file.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &range), 0);
  const test::Snapshot before = drive.Take();
  auto r = drive.Run({"/CHECK"});
  ::close(fd);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.output, "A run holds the run lock: the files are mid-run; nothing judged.\r\n");
  EXPECT_EQ(drive.Take(), before);
  // Closing the descriptor released the lock, so the same drive is now judged and its damage gives
  // 255.
  EXPECT_EQ(drive.Run({"/CHECK"}).code, 255);
}

}  // namespace
