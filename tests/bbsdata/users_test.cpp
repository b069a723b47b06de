// The user phase through whole runs of the program, on every platform the
// tests run on; users_posix_test.cpp holds what only a POSIX host can show.
#include "bbsdata/users.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
  ExpectRefused(drive, "File already exists in creating TEMPFILE.TMP");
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
