// The kill and fail sweeps under Windows, which has no fork: this program
// runs itself as arearoll (test_main.cpp), killed or failing at a call of
// the seam, and arearoll.exe then runs on what it left. Wine starts a
// process slowly, so the sweeps take every kStep-th call of a small run.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32/sys-win32.h"
#include "support/bbs_drive.h"
#include "support/program-win32.h"
#include "support/sweeps.h"

namespace {

using test::BbsDrive;
using test::ChildResult;
using test::sweep::kTail;

// Every this many calls of the seam are killed or failed. A run of the
// sweeps makes 93 calls; under Wine each process takes about 0.15 s, and
// every call would take the sweeps about two minutes.
constexpr std::uint64_t kStep = 2;

// The faulted runs of this program on drive, and arearoll.exe after them.
test::sweep::FaultedRuns RunsOn(const BbsDrive& drive) {
  return {
      .killed_at =
          [&](std::uint64_t nth) {
            return test::RunThisProgram({"--kill-at", std::to_string(nth), kTail}, drive.Path());
          },
      .was_killed = [](const ChildResult& r) { return r.code == static_cast<int>(dos::kWin32KilledExitCode); },
      .failing_at =
          [&](std::uint64_t nth, int code) {
            return test::RunThisProgram({"--fail-at", std::to_string(nth), std::to_string(code), kTail},
                                        drive.Path());
          },
      .next = [&](const std::string& tail) { return drive.Run({tail}); },
  };
}

// The first call that a kill of runs never reaches: the run makes fewer. A
// call is made where a kill there ends the run, and restore puts back the
// drive that the run starts from.
std::uint64_t FirstCallNotMade(const test::sweep::FaultedRuns& runs, const std::function<void()>& restore) {
  auto made = [&](std::uint64_t nth) {
    restore();
    return runs.was_killed(runs.killed_at(nth));
  };
  std::uint64_t reached = 1, end = 2;
  EXPECT_TRUE(made(reached));
  for (; made(end); end *= 2) reached = end;
  while (end - reached > 1) {
    const std::uint64_t mid = reached + (end - reached) / 2;
    (made(mid) ? reached : end) = mid;
  }
  restore();
  return end;
}

class SweepTest : public ::testing::Test {
 protected:
  BbsDrive drive_;
  test::sweep::Drives drives_{(test::sweep::Fill(drive_), drive_.Take()), test::sweep::AfterCleanRuns(1),
                              test::sweep::AfterCleanRuns(2)};
};

TEST_F(SweepTest, AKillAtAnyCallIsRepairedByTheNextRun) {
  test::sweep::ExpectEveryKillRepaired(drive_, drives_, RunsOn(drive_), kStep);
}

TEST_F(SweepTest, AFailureAtAnyCallEndsSoundly) {
  test::sweep::FaultedRuns runs = RunsOn(drive_);
  const std::uint64_t end = FirstCallNotMade(runs, [&] { drive_.Restore(drives_.before); });
  for (const DWORD code : {ERROR_IO_DEVICE, ERROR_DISK_FULL}) {
    test::sweep::ExpectEveryFailureSound(drive_, drives_, runs, static_cast<int>(code), end, kStep);
  }
}

// A drive after a clean run, the drive after its /UNDO, and /UNDO killed or
// failing at a call.
class UndoSweepTest : public SweepTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(drive_.Run({kTail}).code, 0);
    ran_ = drive_.Take();
    ASSERT_EQ(drive_.Run({"/UNDO"}).code, 0);
    undone_ = drive_.Take();
    runs_.killed_at = [&](std::uint64_t nth) {
      return test::RunThisProgram({"--kill-at", std::to_string(nth), "/UNDO"}, drive_.Path());
    };
  }
  test::Snapshot ran_;
  test::Snapshot undone_;
  test::sweep::FaultedRuns runs_ = RunsOn(drive_);
};

TEST_F(UndoSweepTest, AKillAtAnyCallOfAnUndoIsRepaired) {
  test::sweep::ExpectEveryKilledUndoRepaired(drive_, ran_, undone_, runs_, kStep);
}

TEST_F(UndoSweepTest, AFailureAtAnyCallOfAnUndoLeavesTheRunOrTakesItBack) {
  const std::uint64_t end = FirstCallNotMade(runs_, [&] { drive_.Restore(ran_); });
  auto failing = [&](std::uint64_t nth) {
    return test::RunThisProgram({"--fail-at", std::to_string(nth), std::to_string(ERROR_IO_DEVICE), "/UNDO"},
                                drive_.Path());
  };
  EXPECT_GT(test::sweep::ExpectEveryFailedUndoSound(drive_, ran_, undone_, failing, runs_, end, kStep, false), 0);
}

}  // namespace
