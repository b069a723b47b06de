// A power cut at any point of a run, with the writes that had not reached
// the disk lost, torn or landed in any combination (support/power_cut.h),
// and the next run: it repairs the cut-off run and adds its list, so that
// the data files, the index files and the run record end up as one clean
// run or two clean runs leave them. Host only: the run's file operations
// are recorded through the POSIX backend's seam.
#include <gtest/gtest.h>

#include <set>
#include <string>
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
}

class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fill(drive_);
    before_ = drive_.Take();
    ASSERT_EQ(RunInProcess(drive_, kTail).code, 0);
    one_ = drive_.Take();
    ASSERT_EQ(RunInProcess(drive_, kTail).code, 0);
    two_ = drive_.Take();
  }

  // The file operations of one clean run from the drive before.
  std::vector<test::FileOp> RecordRun() {
    drive_.Restore(before_);
    auto r = RunInProcess(drive_, kTail, [&] { test::RecordFileOps(drive_); });
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(drive_.Take(), one_);
    return test::RecordedFileOps();
  }

  BbsDrive drive_;
  test::Snapshot before_, one_, two_;
};

TEST_F(PowerCutTest, EveryStateThatAPowerCutLeavesIsRepairedByTheNextRun) {
  const test::PowerCutStates states(before_, RecordRun());
  std::string ops;
  for (const test::FileOp& op : states.Ops()) ops += "\n  " + test::Describe(op);
  ASSERT_FALSE(states.Ops().empty());

  std::set<test::Snapshot> tried;
  int rolled_back = 0, completed = 0, lost_or_torn = 0;
  states.ForEach([&](const test::Snapshot& files, const std::string& what) {
    // One state that the next run does not repair is enough to show.
    if (HasFailure()) return;
    lost_or_torn += what.find("; operation ") != std::string::npos;
    if (!tried.insert(files).second) return;
    drive_.Restore(files);
    auto next = RunInProcess(drive_, kTail);
    ASSERT_TRUE(next.code == 0 || next.code == 1) << what << ":\n" << next.output << "\nthe run's operations:" << ops;
    EXPECT_TRUE(next.output.ends_with("Done.\r\n")) << what << ":\n" << next.output;
    const test::Snapshot after = drive_.Take();
    if (after == one_) {
      ++rolled_back;
    } else {
      ASSERT_EQ(after, two_) << what << ":\n" << next.output << "\nthe run's operations:" << ops;
      ++completed;
    }
  });
  if (HasFailure()) return;
  // Both ends of the commit point, and writes that did not land.
  EXPECT_GT(rolled_back, 0);
  EXPECT_GT(completed, 0);
  EXPECT_GT(lost_or_torn, 0);
}

}  // namespace
