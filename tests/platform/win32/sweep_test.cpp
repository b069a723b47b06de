// The kill and fail sweeps under Windows, which has no fork: this program
// runs itself as arearoll (test_main.cpp), killed or failing at a call of
// the seam, and arearoll.exe then runs on what it left. Wine starts a
// process slowly, so the sweeps take every kStep-th call of a small run.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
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
  // The end of a run: the first call that a kill never reaches, between a
  // call that is made (reached) and one that is not (end).
  test::sweep::FaultedRuns runs = RunsOn(drive_);
  auto made = [&](std::uint64_t nth) {
    drive_.Restore(drives_.before);
    return runs.was_killed(runs.killed_at(nth));
  };
  std::uint64_t reached = 1, end = 2;
  ASSERT_TRUE(made(reached));
  for (; made(end); end *= 2) reached = end;
  while (end - reached > 1) {
    const std::uint64_t mid = reached + (end - reached) / 2;
    (made(mid) ? reached : end) = mid;
  }
  for (const DWORD code : {ERROR_IO_DEVICE, ERROR_DISK_FULL}) {
    test::sweep::ExpectEveryFailureSound(drive_, drives_, runs, static_cast<int>(code), end, kStep);
  }
}

TEST_F(SweepTest, AKillAtAnyCallOfAnUndoIsRepaired) {
  ASSERT_EQ(drive_.Run({kTail}).code, 0);
  const test::Snapshot ran = drive_.Take();
  ASSERT_EQ(drive_.Run({"/UNDO"}).code, 0);
  const test::Snapshot undone = drive_.Take();
  test::sweep::FaultedRuns runs = RunsOn(drive_);
  runs.killed_at = [&](std::uint64_t nth) {
    return test::RunThisProgram({"--kill-at", std::to_string(nth), "/UNDO"}, drive_.Path());
  };
  test::sweep::ExpectEveryKilledUndoRepaired(drive_, ran, undone, runs, kStep);
}

}  // namespace
