// The nightly job and the index files that a run cannot make, where only a
// POSIX host shows them: cron's command line run by sh, a failed open
// through the backend's seam, a directory that an unprivileged user may not
// write.
#include "bbsdata/arealist.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/child_process.h"
#include "support/in_process.h"
#include "support/records.h"

namespace {

using test::TypicalDrive;

// The command of the cron line in examples/arearoll.cron, for the drive and
// the program under test.
std::string CronCommand(const test::BbsDrive& drive) {
  std::ifstream in(std::string(AREAROLL_SOURCE_DIR) + "/examples/arearoll.cron");
  std::string line;
  std::string command;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // Five fields of times, then the command.
    std::smatch m;
    if (std::regex_match(line, m, std::regex(R"((\S+\s+){5}(.*))"))) command = m[2];
  }
  command = std::regex_replace(command, std::regex("/usr/bin/arearoll"), AREAROLL_BINARY);
  return std::regex_replace(command, std::regex("/srv/bbs"), drive.Path());
}

// The lists that the nightly job has taken, NEW-<date>.DON, by name.
std::vector<std::string> DoneLists(const test::BbsDrive& drive) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(drive.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".DON")) names.push_back(name);
  }
  return names;
}

TEST(NightlyJob, ThreeNightsOfTheSameListAddEachAreaOnce) {
  TypicalDrive drive;
  const std::string command = CronCommand(drive);
  ASSERT_NE(command.find(" /NEW "), std::string::npos) << command;
  const std::string list = test::ReadHostFile(drive / "NEW.LST");
  for (int night = 1; night <= 3; ++night) {
    // The hub sends its whole list again every night.
    drive.Write("NEW.LST", list);
    auto r = test::RunInChild([&] {
      // As cron starts it: no settings of arearoll's, the host's own bytes.
      ::unsetenv("NO_COLOR");
      ::unsetenv("AREAROLL_CONSOLE");
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(121);
    });
    ASSERT_EQ(r.code, 0) << "night " << night << ": " << r.errors;
    EXPECT_FALSE(std::filesystem::exists(drive / "NEW.LST")) << night;
    // The day's list, under the day's name (the nights of this test may
    // fall on two days).
    const std::vector<std::string> done = DoneLists(drive);
    ASSERT_FALSE(done.empty()) << night;
    EXPECT_LE(done.size(), 2u) << night;
    for (const std::string& name : done) {
      EXPECT_TRUE(std::regex_match(name, std::regex(R"(NEW-\d{4}-\d{2}-\d{2}\.DON)"))) << name;
      EXPECT_EQ(test::ReadHostFile(drive / name), list) << name;
    }
  }
  EXPECT_EQ(test::ReadHostFile(drive / test::kAreaFile).substr(41 * 108),
            test::ExpectedAreaRecord("Retro Computing") + test::ExpectedAreaRecord("BBS Software") +
                test::ExpectedAreaRecord("Off Topic"));
  // The log: each night after its date and time, no colour, LF line ends.
  const std::string log = test::ReadHostFile(drive / "arearoll.log");
  const std::string stamp = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\n)";
  const std::string skipped = "Adding areas...\n"
                              "Line 1 skipped: \"Retro Computing\" is the name of area 42.\n"
                              "Line 2 skipped: \"BBS Software\" is the name of area 43.\n"
                              "Line 3 skipped: \"Off Topic\" is the name of area 44.\n"
                              "No new areas: nothing was changed.\n";
  EXPECT_TRUE(std::regex_match(log, std::regex(stamp +
                                               "Adding areas\\.\\.\\.Updating user Last-Read's for 3 areas\\.\\.\\.Done\\.\n"
                                               "Areas 42-44 added\\.\n" +
                                               stamp + std::regex_replace(skipped, std::regex(R"([.])"), R"(\.)") +
                                               stamp + std::regex_replace(skipped, std::regex(R"([.])"), R"(\.)"))))
      << log;
}

TEST(NightlyJob, AListThatARunRefusedStaysForTheSysop) {
  TypicalDrive drive;
  // A directory in the place of a data file: the run refuses it.
  std::filesystem::remove(drive / test::kEchoFile);
  drive.MakeDir(test::kEchoFile);
  auto r = test::RunInChild([&] {
    ::execl("/bin/sh", "sh", "-c", CronCommand(drive).c_str(), static_cast<char*>(nullptr));
    ::_exit(121);
  });
  EXPECT_NE(r.code, 0);
  EXPECT_TRUE(std::filesystem::exists(drive / "NEW.LST"));
  EXPECT_TRUE(DoneLists(drive).empty());
}

// At the open that would make the named index file, the open fails.
const char* g_failing_index = "";
void FailTheIndexOpen(dos::PosixCall which, int, const char* path) {
  if (which == dos::PosixCall::Open && path != nullptr && std::strstr(path, g_failing_index) != nullptr) {
    dos::PosixFailNth(dos::PosixCall::Open, 1, EMFILE);
  }
}

TEST(MissingIndexFile, ARunSaysWhichItCouldNotMake) {
  TypicalDrive drive;
  g_failing_index = "MSGS_043.IDX";
  auto r = test::RunInProcess(drive, "C:\\NEW.LST /NEW", [] { dos::PosixObserveCalls(FailTheIndexOpen); });
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_EQ(r.output,
            "\x1b[0;32mAdding areas...Updating user Last-Read's for 3 areas...Done.\r\n"
            "Areas 42-44 added.\r\n"
            "Warning: MSGS_043.IDX could not be made (Too many files)\r\n");
  EXPECT_TRUE(std::filesystem::exists(drive / "BBS/GLOBAL/INDEXES/MSGS_042.IDX"));
  EXPECT_FALSE(std::filesystem::exists(drive / "BBS/GLOBAL/INDEXES/MSGS_043.IDX"));
  EXPECT_TRUE(std::filesystem::exists(drive / "BBS/GLOBAL/INDEXES/MSGS_044.IDX"));
  EXPECT_EQ(test::ReadHostFile(drive / test::kAreaFile).size(), 44u * 108);
}

TEST(MissingIndexFile, APlanSaysSoOfADirectoryThatTheUserMayNotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "the run must be an unprivileged user's, and only root can make it one";
  TypicalDrive drive;
  // Nobody's, as the whole drive is once the run is the unprivileged user's,
  // but writable by no one.
  std::filesystem::permissions(drive / test::kIndexDir, std::filesystem::perms(0555));
  auto plan = drive.Run({"C:\\NEW.LST", "/PLAN"}, {}, true);
  EXPECT_EQ(plan.code, 1) << plan.output;
  EXPECT_NE(plan.output.find("Area 43: \"BBS Software\", MSGS_043.IDX cannot be made: its directory is not writable\r\n"),
            std::string::npos)
      << plan.output;
  auto r = drive.Run({"C:\\NEW.LST"}, {}, true);
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("Done.\r\nWarning: MSGS_042.IDX could not be made ("), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("\r\nWarning: MSGS_044.IDX could not be made ("), std::string::npos) << r.output;
  EXPECT_EQ(test::ReadHostFile(drive / test::kAreaFile).size(), 44u * 108);
  // Root may write anywhere: its plan says nothing of the kind.
  std::filesystem::permissions(drive / test::kIndexDir, std::filesystem::perms(0755));
}

}  // namespace
