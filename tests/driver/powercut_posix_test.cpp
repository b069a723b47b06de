// A power cut at any point of a run, with the writes that had not reached
// the disk lost, torn or landed in any combination (support/power_cut.h),
// and the next run: it repairs the cut-off run and adds its list, so that
// the data files, the index files and the run record end up as one clean
// run or two clean runs leave them; and /REPAIR alone, from another
// directory, leaves no TEMPFILE.TMP behind. Host only: the run's file operations
// are recorded through the POSIX backend's seam.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/bbs_drive.h"
#include "support/in_process.h"
#include "support/power_cut.h"

namespace {

using test::BbsDrive;
using test::RunInProcess;

constexpr const char* kTail = "C:\\NEW.LST /TAGS";

// 8 areas and a partial one, 15 tags, 12 users and an index file of a new
// area there already, so that the new records, the tags and the widened
// user records each cross a 512-byte boundary of their file.
void Fill(const BbsDrive& drive) {
  std::string areas;
  for (int i = 0; i < 8; ++i) areas += std::string(108, static_cast<char>('a' + i));
  drive.Write(test::kAreaFile, areas + std::string(50, 'z'));
  drive.Write(test::kEchoFile, std::string(15 * 32, 'e'));
  std::string users;
  for (int b = 0; b < 12 * 8 * 5; ++b) users += static_cast<char>(1 + b % 250);
  drive.Write(test::kUserFile, users);
  drive.Write("BBS/GLOBAL/INDEXES/MSGS_010.IDX", "");
  drive.Write("NEW.LST", "Retro Computing\r\nBBS Software\r\nOff Topic\r\n");
  // An area list, whose tags are no area's name.
  drive.Write("HUB.NA", "; the hub\r\nRETRO Retro Computing\r\nBBS\tBBS Software\r\nOT  Off Topic\r\n");
}

// How a run's output ends: with /NA, the line of the numbers it added.
std::string EndOf(const std::string& tail) { return tail.find("/NA") != std::string::npos ? " added.\r\n" : "Done.\r\n"; }

// The sweep of one run of tail from start: the drive after one and after
// two clean runs, and the run's file operations.
class PowerCutSweep {
 public:
  PowerCutSweep(const test::Snapshot& start, std::string tail) : start_(start), tail_(std::move(tail)) {
    drive_.Restore(start_);
    EXPECT_EQ(RunInProcess(drive_, tail_).code, 0);
    one_ = drive_.Take();
    EXPECT_EQ(RunInProcess(drive_, tail_).code, 0);
    two_ = drive_.Take();
    drive_.Restore(start_);
    auto r = RunInProcess(drive_, tail_, [&] { test::RecordFileOps(drive_); });
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(drive_.Take(), one_);
    ops_ = test::RecordedFileOps();
  }

  // Every state that a power cut during the run can leave, each repaired by
  // the next run.
  void ExpectEveryStateRepaired() {
    const test::PowerCutStates states(start_, ops_);
    std::string ops;
    for (const test::FileOp& op : ops_) ops += "\n  " + test::Describe(op);
    ASSERT_FALSE(ops_.empty());
    std::set<test::Snapshot> tried;
    int rolled_back = 0, completed = 0, lost_or_torn = 0;
    states.ForEach([&](const test::Snapshot& files, const std::string& what) {
      // One state that the next run does not repair is enough to show.
      if (::testing::Test::HasFailure()) return;
      lost_or_torn += what.find("; operation ") != std::string::npos;
      if (!tried.insert(files).second) return;
      // /REPAIR from another directory than the run's leaves no TEMPFILE.TMP
      // for /CHECK to warn of: the run record names every one a run made.
      drive_.Restore(files);
      auto repair = RunInProcess(drive_, "/REPAIR", [] {}, test::kSystemDir);
      ASSERT_TRUE(repair.code == 0 || repair.code == 1) << tail_ << ", " << what << ":\n" << repair.output;
      ASSERT_FALSE(std::filesystem::exists(drive_ / "TEMPFILE.TMP")) << tail_ << ", " << what << ":\n"
                                                                      << repair.output << "\nthe run's operations:" << ops;
      drive_.Restore(files);
      auto next = RunInProcess(drive_, tail_);
      const std::string told = tail_ + ", " + what + ":\n" + next.output + "\nthe run's operations:" + ops;
      ASSERT_TRUE(next.code == 0 || next.code == 1) << told;
      EXPECT_TRUE(next.output.ends_with(EndOf(tail_))) << told;
      const test::Snapshot after = drive_.Take();
      if (after == one_) {
        ++rolled_back;
      } else {
        ASSERT_EQ(after, two_) << told;
        ++completed;
      }
    });
    if (::testing::Test::HasFailure()) return;
    // Both ends of the commit point, and writes that did not land.
    EXPECT_GT(rolled_back, 0) << tail_;
    EXPECT_GT(completed, 0) << tail_;
    EXPECT_GT(lost_or_torn, 0) << tail_;
  }

 private:
  BbsDrive drive_;
  test::Snapshot start_, one_, two_;
  std::string tail_;
  std::vector<test::FileOp> ops_;
};

TEST(PowerCut, EveryStateThatAPowerCutLeavesIsRepairedByTheNextRun) {
  BbsDrive drive;
  Fill(drive);
  const test::Snapshot fresh = drive.Take();
  // After a finished run its done record stands where the next run writes
  // its own.
  ASSERT_EQ(RunInProcess(drive, kTail).code, 0);
  const test::Snapshot after_a_run = drive.Take();
  for (const test::Snapshot* start : {&fresh, &after_a_run}) {
    for (const char* tail : {kTail, "C:\\NEW.LST", "C:\\HUB.NA /NA"}) {
      PowerCutSweep(*start, tail).ExpectEveryStateRepaired();
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
