// The user phase through whole runs of the program, on every platform the
// tests run on; users_posix_test.cpp holds what only a POSIX host can show.
#include "bbsdata/users.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "support/bbs_drive.h"
#include "support/records.h"
#include "support/run_checks.h"

namespace {

using test::BbsDrive;

std::string Users(const BbsDrive& drive) { return test::ReadHostFile(drive / test::kUserFile); }

TEST(UserPhase, WidensEveryWholeRecord) {
  struct Case {
    const char* what;
    int old_areas;
    std::string users;     // USERMSGS before; "missing" for none
    std::string list;
    std::string expected;  // USERMSGS after
    const char* message;
  };
  const std::string l1 = "\x11\x12\x13\x14", l2 = "\x21\x22\x23\x24";
  const Case cases[] = {
      {"two old areas and one new", 2, l1 + l2 + "\xb1\xb2", "New\r\n",
       l1 + l2 + std::string(4, '\0') + "\xb1\xb2" + std::string(1, '\0'), "1"},
      {"a partial record is dropped", 2, std::string(10, 'a') + std::string(10, 'b') + "ccccc", "New\r\n",
       std::string(8, 'a') + std::string(4, '\0') + "aa" + std::string(1, '\0') + std::string(8, 'b') +
           std::string(4, '\0') + "bb" + std::string(1, '\0'),
       "1"},
      {"no new areas", 2, std::string(20, 'u'), "\r\n   \r\n", std::string(20, 'u'), "0"},
      {"missing user file", 2, "missing", "New\r\nOther\r\n", "", "2"},
      {"no areas and no users", 0, "", "New\r\n", "", "1"},
  };
  for (const auto& c : cases) {
    BbsDrive drive;
    drive.WriteAreas(c.old_areas);
    if (c.users != "missing") drive.Write(test::kUserFile, c.users);
    drive.Write("NEW.LST", c.list);
    auto r = drive.Run({"C:\\NEW.LST"});
    ASSERT_EQ(r.code, 0) << c.what << ": " << r.output;
    EXPECT_EQ(r.output, std::string("\x1b[0;32mAdding areas...Updating user Last-Read's for ") + c.message +
                            " areas...Done.\r\n")
        << c.what;
    EXPECT_TRUE(std::filesystem::exists(drive / test::kUserFile)) << c.what;
    EXPECT_EQ(Users(drive), c.expected) << c.what;
    EXPECT_FALSE(std::filesystem::exists(drive / "TEMPFILE.TMP")) << c.what;
  }
}

TEST(UserPhase, WidensLargeRecordsAcrossBuffers) {
  BbsDrive drive;
  drive.WriteAreas(3000);
  const std::string users = drive.WriteUsers(9, 3000);
  drive.Write("NEW.LST", "A\r\nB\r\nC\r\n");
  auto r = drive.Run({"C:\\NEW.LST"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Users(drive), test::ExpectedWidened(users, 3000, 3));
}

TEST(UserPhase, WidensMoreUsersThanASixteenBitCount) {
  BbsDrive drive;
  drive.WriteAreas(1);
  const std::string users = drive.WriteUsers(40000, 1);
  drive.Write("NEW.LST", "New\r\n");
  auto r = drive.Run({"C:\\NEW.LST"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Users(drive), test::ExpectedWidened(users, 1, 1));
}

// What must stop a run before it writes anything.
class RefusalTest : public ::testing::Test {
 protected:
  void ExpectRefused(const BbsDrive& drive, const std::string& report, bool as_nobody = false) {
    test::ExpectRefused(drive, report, as_nobody);
  }
};

TEST_F(RefusalTest, DataFileThatCannotBeOpened) {
  for (const char* file : {test::kAreaFile, test::kEchoFile, test::kUserFile}) {
    BbsDrive drive;
    drive.WriteAreas(2);
    drive.WriteUsers(3, 2);
    drive.Write("NEW.LST", "New\r\n");
    std::filesystem::remove(drive / file);
    std::filesystem::create_directory(drive / file);
    std::string dos_name = std::string("C:\\") + file;
    std::replace(dos_name.begin(), dos_name.end(), '/', '\\');
    ExpectRefused(drive, dos_name + " is not a regular file");
  }
}

TEST_F(RefusalTest, TempFileThatCannotBeMade) {
  BbsDrive drive;
  drive.WriteAreas(2);
  drive.WriteUsers(3, 2);
  drive.Write("NEW.LST", "New\r\n");
  std::filesystem::create_directory(drive / "TEMPFILE.TMP");
  // A directory is no leftover that a removal takes away: refused before
  // the create would meet it, as /PLAN refuses it.
  ExpectRefused(drive, "TEMPFILE.TMP is not a regular file");
}

TEST_F(RefusalTest, ReadOnlyDataFile) {
  BbsDrive drive;
  drive.WriteAreas(2);
  drive.WriteUsers(3, 2);
  drive.Write("NEW.LST", "New\r\n");
  std::filesystem::permissions(drive / test::kAreaFile, std::filesystem::perms::owner_read);
  ExpectRefused(drive, "Permission denied in opening C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT", true);
}

TEST_F(RefusalTest, MoreAreasThanTheSystemHolds) {
  BbsDrive drive;
  drive.WriteAreas(6552);
  drive.Write("NEW.LST", "One\r\n\r\nTwo\r\n");
  ExpectRefused(drive,
                "Illegal function call in widening user records past 6553 areas in "
                "C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS");

  drive.Write("NEW.LST", "One\r\n\r\n");
  auto r = drive.Run({"C:\\NEW.LST"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(test::ReadHostFile(drive / test::kAreaFile).size(), 6553u * 108u);
}

TEST_F(RefusalTest, UserRecordsWithoutAreas) {
  BbsDrive drive;
  drive.Write(test::kUserFile, "some user data");
  drive.Write("NEW.LST", "New\r\n");
  ExpectRefused(drive,
                "Illegal function call in dividing user records without areas in "
                "C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS");
}

// USERMSGS of another width than MSGBASES.DAT's: the run, /PLAN and /CHECK
// judge it by one rule. Records of another width are refused with nothing
// written; a last record cut short is dropped as before, and only warned of.
TEST(UserWidth, RunPlanAndCheckJudgeItAlike) {
  struct Case {
    const char* what;
    std::function<void(BbsDrive&)> make;  // a drive of 41 areas
    int users_areas;        // the areas of USERMSGS's records a run refuses; 0: it goes ahead
    std::string check_row;  // the Users row of /CHECK
    int check_code;
    std::string plan_warning;  // for a run that goes ahead: the warning of /PLAN, if any
  };
  // 41 users after a run that added two areas to 41, with its done record;
  // with areas_back, MSGBASES.DAT as it was before that run (as a backup
  // brings it back): 41 records of 43 areas are as long as 43 of 41.
  auto after_a_run = [](BbsDrive& d, bool areas_back) {
    d.WriteAreas(41);
    d.WriteUsers(41, 41);
    d.Write("NEW.LST", "New\r\nOther\r\n");
    ASSERT_EQ(d.Run({"C:\\NEW.LST"}).code, 0);
    if (areas_back) d.WriteAreas(41);
  };
  const std::string torn = "abcdefghijklmn";  // 14 bytes: 2 for each of 7 users
  const Case cases[] = {
      {"records of two areas more",
       [](BbsDrive& d) {
         d.WriteAreas(41);
         d.WriteUsers(7, 43);
       },
       43, "Users:     7 records of 205 bytes (41 areas); the records are of 43 areas, not 41\r\n", 255, ""},
      {"records as wide as the done run left them, the areas not",
       [&](BbsDrive& d) { after_a_run(d, true); }, 43,
       "Users:     43 records of 205 bytes (41 areas); the records are of 43 areas, not 41\r\n", 255, ""},
      {"a torn last record, as long as 2 bytes for each user",
       [&](BbsDrive& d) {
         d.WriteAreas(41);
         d.Write(test::kUserFile, d.WriteUsers(7, 41) + torn);
       },
       0, "Users:     7 records of 205 bytes (41 areas), and a partial record of 14 bytes\r\n", 1,
       "  Warning: a run drops the partial user record of 14 bytes at its end\r\n"},
      {"a torn last record after a done run that the areas agree with",
       [&](BbsDrive& d) {
         after_a_run(d, false);
         d.Write(test::kUserFile, Users(d) + torn);
       },
       0, "Users:     41 records of 215 bytes (43 areas), and a partial record of 14 bytes\r\n", 1,
       "  Warning: a run drops the partial user record of 14 bytes at its end\r\n"},
  };
  for (const auto& c : cases) {
    BbsDrive drive;
    ASSERT_NO_FATAL_FAILURE(c.make(drive)) << c.what;
    drive.Write("NEW.LST", "Third\r\n");
    const test::Snapshot before = drive.Take();
    const std::string users = Users(drive);
    const int areas = static_cast<int>(test::ReadHostFile(drive / test::kAreaFile).size() / 108);

    auto check = drive.Run({"/CHECK"});
    EXPECT_EQ(check.code, c.check_code) << c.what << ":\n" << check.output;
    EXPECT_NE(check.output.find(c.check_row), std::string::npos) << c.what << ":\n" << check.output;
    auto plan = drive.Run({"C:\\NEW.LST", "/PLAN"});
    const std::string refusal = "USERMSGS has records of " + std::to_string(c.users_areas) +
                                " areas; MSGBASES.DAT has " + std::to_string(areas) + " areas";
    EXPECT_EQ(plan.output.find("partial user record") != std::string::npos, !c.plan_warning.empty())
        << c.what << ":\n" << plan.output;
    if (!c.plan_warning.empty()) {
      EXPECT_NE(plan.output.find(c.plan_warning), std::string::npos) << c.what;
    }
    EXPECT_EQ(drive.Take(), before) << c.what;

    if (c.users_areas != 0) {
      EXPECT_EQ(plan.code, 255) << c.what << ":\n" << plan.output;
      EXPECT_NE(plan.output.find("\r\n  " + refusal + "\r\n"), std::string::npos) << c.what << ":\n" << plan.output;
      test::ExpectRefused(drive,
                          "Illegal function call in dividing user records of another width in "
                          "C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS\r\n"
                          "USERMSGS has records of " + std::to_string(c.users_areas) + " areas.\r\n"
                          "MSGBASES.DAT has " + std::to_string(areas) + " areas.");
      continue;
    }
    EXPECT_EQ(plan.code, 1) << c.what << ":\n" << plan.output;
    EXPECT_EQ(plan.output.find("USERMSGS has records of"), std::string::npos) << c.what;
    auto run = drive.Run({"C:\\NEW.LST"});
    EXPECT_EQ(run.code, 0) << c.what << ": " << run.output;
    EXPECT_EQ(Users(drive), test::ExpectedWidened(users, areas, 1)) << c.what;
  }
}

// The rule itself, at its edges.
TEST(UserWidth, TakesOnlyClearEvidence) {
  struct Case {
    std::int64_t size;
    std::int32_t areas;
    std::int32_t last_run_areas;
    std::int32_t other;  // the areas of the records of another width; 0: none
  };
  const Case cases[] = {
      {7 * 215, 41, 0, 43},              // 10 bytes more for each of 7 records
      {7 * 210, 41, 0, 42},              // 5 bytes more each
      {7 * 205 + 14, 41, 0, 0},          // 2 bytes each: no whole area entries
      {7 * 205 + 10, 41, 0, 0},          // whole entries, but not the same for each record
      {7 * 205 + 36, 41, 0, 0},          // 5 bytes each, and 1 more
      {205 + 200, 41, 0, 81},            // one record: any whole entries past it
      {205 + 3, 41, 0, 0},
      {7 * 205, 41, 0, 0},               // whole records
      {0, 41, 43, 0},                    // nothing to divide
      {41 * 215, 41, 43, 43},            // as wide as the last run left them
      {41 * 215, 43, 43, 0},             // ... and the areas agree
      {7 * 205, 41, 43, 0},              // the last run's width does not divide USERMSGS
      {3 * 215, 0, 43, 43},              // no area file left at all
      {3 * 215, 0, 0, 0},
      {2 * 5 * 6553, 6552, 0, 6553},
      {2 * 5 * 6554, 6552, 0, 0},        // wider than the system holds: a record cut short
      {std::int64_t{5} * 6000 * 400000, 6000, 0, 0},  // whole records past 2^31 bytes
      // Many records of one area more: past the whole records fewer bytes
      // than one each, which size alone cannot tell from a record cut short,
      {std::int64_t{5} * 6001 * 400000, 6000, 0, 0},
      // ... but the done run's record can.
      {std::int64_t{5} * 6001 * 400000, 6000, 6001, 6001},
  };
  for (const auto& c : cases) {
    const bbs::UserWidth width = bbs::JudgeUserWidth(c.size, c.areas, c.last_run_areas);
    EXPECT_EQ(width.other, c.other != 0) << c.size << " bytes, " << c.areas << " areas, last " << c.last_run_areas;
    if (c.other != 0) {
      EXPECT_EQ(width.areas, c.other) << c.size << " bytes";
    }
  }
}

TEST(RecordsOf, AgreesWithSixtyFourBitDivision) {
  const std::int64_t sizes[] = {1, 107, 108, 109, 4096, INT32_MAX, std::int64_t{INT32_MAX} + 1, 3221225472,
                                std::int64_t{1} << 32, (std::int64_t{1} << 32) + 215, 1000000000000,
                                std::numeric_limits<std::int64_t>::max()};
  for (std::int64_t size : sizes) {
    for (std::int32_t length : {1, 5, 32, 108, 205, 32765, 1000000000, INT32_MAX}) {
      const bbs::Records r = bbs::RecordsOf(size, length);
      EXPECT_EQ(r.whole, size / length) << size << " / " << length;
      EXPECT_EQ(r.rest, size % length) << size << " % " << length;
      EXPECT_EQ(r.Count(), std::min<std::int64_t>(size / length, INT32_MAX)) << size << " / " << length;
    }
  }
  EXPECT_EQ(bbs::RecordsOf(0, 205).whole, 0);
  EXPECT_EQ(bbs::RecordsOf(-1, 205).rest, 0);
}

TEST(TempFile, LeftoverNeverEndsUpInTheUserFile) {
  BbsDrive drive;
  drive.WriteAreas(2);
  const std::string users = drive.WriteUsers(3, 2);
  drive.Write("NEW.LST", "New\r\n");
  drive.Write("TEMPFILE.TMP", "left over from a crash");
  auto r = drive.Run({"C:\\NEW.LST"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Users(drive), test::ExpectedWidened(users, 2, 1));
}

}  // namespace
