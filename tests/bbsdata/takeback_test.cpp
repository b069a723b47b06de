/*
 * Runs the program on a scratch drive, takes the run back with /UNDO and compares whole snapshots
 * of the drive, so a stray, missing or altered file shows as well as a wrong byte. LayOut builds a
 * drive from a DriveCase and RunArgs gives the matching command line; the table drives the round
 * trip, and its second entry is the base for the other tests. UndoRefusalTest keeps the snapshot
 * taken right after the run, from which later tests change files, ask for a plan, or make system
 * calls fail or kill the process.
 */
#include "bbsdata/takeback.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/in_process.h"
#include "support/sweeps.h"

namespace {

using test::BbsDrive;
using test::RunInProcess;

// Compared with the whole output. This outcome exits with 1, while a refused undo exits with 255.
constexpr const char* kNothing = "No run to take back.\r\n";

// The last-read mark of user u for area a (from 1) in records of areas areas.
void SetMark(BbsDrive& drive, int u, int a, int areas, const std::string& mark) {
  // u counts from 0. A record holds 5 bytes for each area, the 4-byte marks first, so user 1, area
  // 41 of 44 lies at 1 * 220 + 4 * 40 = 380. The mark must be 4 bytes long, or everything after it
  // shifts.
  std::string users = test::ReadHostFile(drive / test::kUserFile);
  users.replace(static_cast<std::size_t>(u * 5 * areas + 4 * (a - 1)), 4, mark);
  drive.Write(test::kUserFile, users);
}

// A drive as a sysop keeps it, and the list of a run on it.
struct DriveCase {
  const char* what;
  int areas;          // -1: no data files at all
  int partial_bytes;  // of an area record at the end of MSGBASES.DAT
  int users;
  std::string list;
  bool tags;
};

// Other tests take kDrives[1] by position and spell out its numbers: 41 areas plus 3 names (the
// blank line adds none) make 44, and records grow from 205 to 220 bytes. Keep its place and values
// when adding cases.
const DriveCase kDrives[] = {
    {"fresh drive", -1, 0, 0, "Alpha\r\nBeta\r\n", true},
    {"areas, echo tags, a partial area record", 41, 30, 7, "Alpha\r\n\r\nBeta\r\nGamma\r\n", true},
    {"without tags", 41, 0, 7, "Alpha\r\nBeta\r\n", false},
    {"index names that wrap past 999", 998, 0, 3, "A\r\nB\r\nC\r\nD\r\n", true},
    {"an empty list", 5, 0, 2, "\r\n", true},
};

void LayOut(BbsDrive& drive, const DriveCase& c) {
  if (c.areas >= 0) {
    drive.WriteAreas(c.areas);
    std::string areas = test::ReadHostFile(drive / test::kAreaFile) + std::string(static_cast<std::size_t>(c.partial_bytes), 'p');
    drive.Write(test::kAreaFile, areas);
    drive.Write(test::kEchoFile, std::string(static_cast<std::size_t>(c.areas) * 32, 'e'));
    drive.WriteUsers(c.users, c.areas);
    // Odd areas only, so index files exist for some old areas and not for others; the bound keeps
    // the names at three digits.
    for (int n = 1; n <= c.areas && n < 1000; n += 2) {
      char name[32];
      std::snprintf(name, sizeof name, "%s/MSGS_%03d.IDX", test::kIndexDir, n);
      // The first index file has content, so a run or an undo that emptied or removed it would
      // show in the snapshot.
      drive.Write(name, n == 1 ? "posted" : "");
    }
  }
  drive.Write("NEW.LST", c.list);
}

std::vector<std::string> RunArgs(const DriveCase& c) {
  return c.tags ? std::vector<std::string>{"C:\\NEW.LST", "/TAGS"} : std::vector<std::string>{"C:\\NEW.LST"};
}

TEST(Undo, GivesBackTheDriveKeepingMarksChangedSince) {
  for (const auto& c : kDrives) {
    BbsDrive drive;
    LayOut(drive, c);
    test::Snapshot before = drive.Take();
    auto r = drive.Run(RunArgs(c));
    ASSERT_EQ(r.code, 0) << c.what << ": " << r.output;
    // The fresh drive has -1 here, which would make the count of new areas one too high.
    const int old_areas = std::max(c.areas, 0);
    const int new_areas = static_cast<int>(test::ReadHostFile(drive / test::kAreaFile).size() / 108) - old_areas;
    // The mark belongs to user 1, the second record, and to the last old area, so both must exist.
    if (c.users > 1 && old_areas > 0) {
      // A user reads on in an old area between the run and the undo.
      SetMark(drive, 1, old_areas, old_areas + new_areas, "\x7f\x7e\x7d\x7c");
      // The expected snapshot gets the same mark at the old width: with 41 areas at 205 + 160 =
      // 365, where the widened file had it at 380.
      std::string users = before[test::kUserFile];
      users.replace(static_cast<std::size_t>(5 * old_areas + 4 * (old_areas - 1)), 4, "\x7f\x7e\x7d\x7c");
      before[test::kUserFile] = users;
    }
    r = drive.Run({"/undo"});
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find("Taking them back...Done.\r\n"), std::string::npos) << c.what << ": " << r.output;
    // The snapshot from before the run holds no run record, so equality also demands that the undo
    // removed it.
    EXPECT_EQ(drive.Take(), before) << c.what;

    r = drive.Run({"/UNDO"});
    EXPECT_EQ(r.code, 1) << c.what;
    EXPECT_EQ(r.output, kNothing) << c.what;
    EXPECT_EQ(drive.Take(), before) << c.what;
  }
}

TEST(Undo, TakesBackOnlyTheLastRun) {
  BbsDrive drive;
  LayOut(drive, kDrives[1]);
  ASSERT_EQ(drive.Run({"C:\\NEW.LST", "/TAGS"}).code, 0);
  // Undoing the second run leaves no run record, so the first run's record is left out of the
  // expected state.
  const test::Snapshot after_first = test::WithoutRunRecord(drive.Take());
  drive.Write("NEW.LST", "Delta\r\n");
  ASSERT_EQ(drive.Run({"C:\\NEW.LST", "/TAGS"}).code, 0);
  auto r = drive.Run({"/UNDO"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output,
            "The last run added 1 area, 1 echo tag and 1 index file.\r\n"
            "USERMSGS: 7 users, records of 225 bytes, 220 without them.\r\n"
            "Taking them back...Done.\r\n");
  // The list is part of the snapshot too, so the first run's text must be back before comparing.
  drive.Write("NEW.LST", "Alpha\r\n\r\nBeta\r\nGamma\r\n");
  EXPECT_EQ(drive.Take(), after_first);
  EXPECT_EQ(drive.Run({"/UNDO"}).output, kNothing);
}

// A drive after a run, and what /UNDO must refuse on it.
class UndoRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LayOut(drive_, kDrives[1]);
    ASSERT_EQ(drive_.Run({"C:\\NEW.LST", "/TAGS"}).code, 0);
    ran_ = drive_.Take();
  }
  BbsDrive drive_;
  test::Snapshot ran_;

  // A run killed or failing in a forked child, and the run after it as the
  // sysop makes it.
  test::sweep::FaultedRuns Runs() const {
    // The lambdas refer to this fixture, so the result must not outlive the test.
    test::sweep::FaultedRuns runs;
    runs.was_killed = [](const test::ChildResult& r) { return !r.exited; };
    runs.next = [&](const std::string& tail) { return drive_.Run({tail}); };
    return runs;
  }
};

TEST_F(UndoRefusalTest, RefusesWhenTheFilesMovedOn) {
  struct Case {
    const char* what;
    const char* file;
    std::function<void(BbsDrive&)> change;
  };
  const std::string area_file = test::kAreaFile, echo_file = test::kEchoFile;
  const Case cases[] = {
      {"an area added since", "MSGBASES.DAT",
       [&](BbsDrive& d) { d.Write(area_file, test::ReadHostFile(d / area_file) + std::string(108, 'n')); }},
      {"a new area changed", "MSGBASES.DAT",
       [&](BbsDrive& d) {
         std::string a = test::ReadHostFile(d / area_file);
         // Record 43 counted from 0 is area 44, the last of the three the run added; the file's
         // length stays the same, so only the content gives the change away.
         a[43 * 108 + 50] = 'x';
         d.Write(area_file, a);
       }},
      {"a tag added since", "ECHOS.DAT",
       [&](BbsDrive& d) { d.Write(echo_file, test::ReadHostFile(d / echo_file) + std::string(32, 't')); }},
      {"messages posted in a new area", "MSGS_043.IDX",
       [&](BbsDrive& d) { d.Write(std::string(test::kIndexDir) + "/MSGS_043.IDX", "a message"); }},
      {"USERMSGS one area too narrow", "USERMSGS", [&](BbsDrive& d) { d.WriteUsers(7, 43); }},
      {"USERMSGS with a partial record", "USERMSGS",
       [&](BbsDrive& d) { d.Write(test::kUserFile, test::ReadHostFile(d / test::kUserFile) + "xyz"); }},
  };
  for (const auto& c : cases) {
    // Each case starts from the state right after the run, so changes do not pile up.
    drive_.Restore(ran_);
    c.change(drive_);
    const test::Snapshot changed = drive_.Take();
    // No restore between the two passes: the first refusal must leave the changed files alone, as
    // the check at the end of the pass demands.
    for (const char* plan : {"", " /PLAN"}) {
      auto r = RunInProcess(drive_, std::string("/UNDO") + plan);
      EXPECT_EQ(r.code, 255) << c.what << plan << ": " << r.output;
      EXPECT_NE(r.output.find("\r\nFiles changed since the last run in taking back the last run at C:\\BBS\\GLOBAL\\"),
                std::string::npos)
          << c.what << ": " << r.output;
      EXPECT_NE(r.output.find(c.file), std::string::npos) << c.what << ": " << r.output;
      EXPECT_EQ(drive_.Take(), changed) << c.what << plan;
    }
  }
}

TEST_F(UndoRefusalTest, PlanSaysWhatItWouldTakeBackAndTouchesNothing) {
  // Write times catch a file rewritten with the same bytes, which the snapshot comparison would
  // miss.
  std::map<std::string, std::filesystem::file_time_type> times;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive_.Path())) {
    times[entry.path().string()] = entry.last_write_time();
  }
  auto r = drive_.Run({"/Undo", "/Plan"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output,
            "The last run added 3 areas, 3 echo tags and 3 index files.\r\n"
            "USERMSGS: 7 users, records of 220 bytes, 205 without them.\r\n"
            "/UNDO would take them back.\r\n");
  EXPECT_EQ(drive_.Take(), ran_);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(drive_.Path())) {
    // A path that was not there before gets a default time from operator[], so a new file would
    // fail here as well.
    EXPECT_EQ(times[entry.path().string()], entry.last_write_time()) << entry.path();
  }
}

// A failure of the nth call of a kind, or a kill there, leaves the drive as
// the run left it, or taken back; where the undo had committed, the next run
// finishes it.
TEST_F(UndoRefusalTest, AnyFailureOfTheUndoLeavesEveryFileAsItWasOrTakenBack) {
  // A clean undo first, to learn the finished state that the sweep accepts besides ran_.
  ASSERT_EQ(drive_.Run({"/UNDO"}).code, 0);
  const test::Snapshot undone = drive_.Take();
  struct Kind {
    dos::PosixCall call;
    int error;
  };
  for (const Kind k : {Kind{dos::PosixCall::Write, ENOSPC}, Kind{dos::PosixCall::Write, EIO},
                       Kind{dos::PosixCall::Fsync, EIO}, Kind{dos::PosixCall::Ftruncate, EIO},
                       Kind{dos::PosixCall::Unlink, EIO}, Kind{dos::PosixCall::Rename, EACCES}}) {
    auto failing = [&](std::uint64_t nth) {
      // The fault is set inside the forked child, so it does not linger in the test process for
      // the next n.
      return RunInProcess(drive_, "/UNDO", [&] { dos::PosixFailNth(k.call, static_cast<int>(nth), k.error); });
    };
    const int failures = test::sweep::ExpectEveryFailedUndoSound(drive_, ran_, undone, failing, Runs(), 100, 1, true);
    // Guards against an empty sweep: at least one failure must have occurred for each kind of
    // call.
    EXPECT_GE(failures, 1) << static_cast<int>(k.call);
  }
}

int g_writes_left = 0;
ssize_t KillingWrite(int fd, const void* buf, size_t len) {
  // Output to the standard streams is not counted, as the test on fd comes before the decrement.
  // With 3 left, the third file write brings the counter to 0 and the process dies before that
  // write is made; SIGKILL cannot be caught, so no cleanup runs.
  if (fd > STDERR_FILENO && --g_writes_left == 0) ::raise(SIGKILL);
  return ::write(fd, buf, len);
}
// Shares the counter with KillingWrite, so n numbers appended and positioned writes in one
// sequence.
ssize_t KillingPwrite(int fd, const void* buf, size_t len, off_t at) {
  if (--g_writes_left == 0) ::raise(SIGKILL);
  return ::pwrite(fd, buf, len, at);
}

TEST_F(UndoRefusalTest, KilledAtAnyWriteTheNextRunRepairsIt) {
  ASSERT_EQ(drive_.Run({"/UNDO"}).code, 0);
  const test::Snapshot undone = drive_.Take();
  test::sweep::FaultedRuns runs = Runs();
  runs.killed_at = [&](std::uint64_t nth) {
    return RunInProcess(drive_, "/UNDO", [&] {
      // Set in the child before the undo starts, so the count begins with the undo's own first
      // write.
      g_writes_left = static_cast<int>(nth);
      dos::PosixSyscallTable().write = KillingWrite;
      dos::PosixSyscallTable().pwrite = KillingPwrite;
    });
  };
  test::sweep::ExpectEveryKilledUndoRepaired(drive_, ran_, undone, runs, 1);
}

}  // namespace
