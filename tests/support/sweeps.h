// The kill and fail sweeps: a run, or an /UNDO, cut off or failing at call n
// of the backend's seam for n = 1, 1 + step, 1 + 2 step ... up to the end of
// the run, and the run after it. Whatever happens, the files end up as one
// clean run or two clean runs leave them (for /UNDO: as the run left them,
// or taken back). Each platform says how it makes a run die or fail at a
// call (a forked child on the host, this program run again on Windows) and
// how it makes the run after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/bbs_drive.h"

namespace test::sweep {

inline constexpr const char* kTail = "C:\\NEW.LST /TAGS";

// 41 areas and a partial one, 40 tags, 7 users, an index file of a new area
// already there, and a list of three names.
inline void Fill(BbsDrive& drive) {
  drive.WriteAreas(41);
  drive.Write(kAreaFile, ReadHostFile(drive / kAreaFile) + std::string(50, 'z'));
  drive.Write(kEchoFile, std::string(40 * 32, 'e'));
  drive.WriteUsers(7, 41);
  drive.Write("BBS/GLOBAL/INDEXES/MSGS_043.IDX", "");
  drive.Write("NEW.LST", "Retro Computing\r\nBBS Software\r\nOff Topic\r\n");
}

// The drive after n clean runs of kTail.
inline Snapshot AfterCleanRuns(int n) {
  BbsDrive copy;
  Fill(copy);
  for (int i = 0; i < n; ++i) EXPECT_EQ(copy.Run({kTail}).code, 0);
  return copy.Take();
}

// The data files but the index files, which a run that cannot make one goes
// on without; those that are there must be ones that runs make.
inline Snapshot WithoutIndexFiles(const Snapshot& files, const Snapshot& model) {
  Snapshot out = WithoutRunRecord(files);
  for (auto it = out.begin(); it != out.end();) {
    if (it->first.starts_with(kIndexDir)) {
      EXPECT_EQ(model.count(it->first), 1u) << it->first;
      it = out.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

// The drive of a sweep before the run, after one clean run and after two.
struct Drives {
  Snapshot before;
  Snapshot one;
  Snapshot two;
};

// How the platform runs kTail (or /UNDO) with a fault.
struct FaultedRuns {
  // The run, ended at once just before call nth of the seam.
  std::function<ChildResult(std::uint64_t nth)> killed_at;
  // Whether a run of killed_at was ended so, rather than reaching its end.
  std::function<bool(const ChildResult&)> was_killed;
  // The run, with call nth of the seam failing with code.
  std::function<ChildResult(std::uint64_t nth, int code)> failing_at;
  // The run of tail after a faulted one, with no fault.
  std::function<ChildResult(const std::string& tail)> next;
};

// Kills the run at calls 1, 1 + step, ... until one reaches its end; after
// each kill the next run must repair what it left, by rolling it back or by
// completing it, and both must be seen. Returns the first call that was not
// killed: the run makes fewer calls than that.
inline std::uint64_t ExpectEveryKillRepaired(const BbsDrive& drive, const Drives& d, const FaultedRuns& runs,
                                             std::uint64_t step) {
  int rolled_back = 0, completed = 0;
  std::uint64_t nth = 1;
  for (;; nth += step) {
    drive.Restore(d.before);
    auto cut = runs.killed_at(nth);
    if (!runs.was_killed(cut)) {
      EXPECT_EQ(cut.code, 0) << nth << ": " << cut.output;
      EXPECT_EQ(drive.Take(), d.one) << "not killed at call " << nth << ": " << cut.output;
      break;
    }
    auto next = runs.next(kTail);
    EXPECT_TRUE(next.code == 0 || next.code == 1) << nth << ": " << next.output;
    EXPECT_NE(next.output.find("Done.\r\n"), std::string::npos) << nth << ": " << next.output;
    const Snapshot after = drive.Take();
    if (after == d.one) {
      rolled_back += next.output.find("Rolled back a cut-off run") != std::string::npos;
    } else {
      EXPECT_EQ(after, d.two) << "killed at call " << nth << "; then: " << next.output;
      if (after != d.two) break;
      completed += next.output.find("Completed a cut-off run") != std::string::npos;
    }
  }
  EXPECT_GT(rolled_back, 0);
  EXPECT_GT(completed, 0);
  return nth;
}

// Makes calls 1, 1 + step, ... below end fail with code, one run each: a run
// that fails leaves the drive as it was, one that goes on ends as a clean
// run, and the next run adds the list once more, whatever came before.
inline void ExpectEveryFailureSound(const BbsDrive& drive, const Drives& d, const FaultedRuns& runs, int code,
                                    std::uint64_t end, std::uint64_t step) {
  for (std::uint64_t nth = 1; nth < end; nth += step) {
    drive.Restore(d.before);
    auto r = runs.failing_at(nth, code);
    const std::string what = "call " + std::to_string(nth) + " failing with " + std::to_string(code) + ": ";
    ASSERT_FALSE(runs.was_killed(r)) << what << r.output;
    if (r.code == 255) {
      ASSERT_EQ(drive.Take(), d.before) << what << r.output;
      EXPECT_EQ(r.output.find("Done."), std::string::npos) << what << r.output;
    } else {
      ASSERT_TRUE(r.code == 0 || r.code == 1) << what << r.output;
      ASSERT_EQ(WithoutIndexFiles(drive.Take(), d.one), WithoutIndexFiles(d.one, d.one)) << what << r.output;
    }
    auto next = runs.next(kTail);
    ASSERT_TRUE(next.code == 0 || next.code == 1) << what << next.output;
    const Snapshot& expected = r.code == 255 ? d.one : d.two;
    ASSERT_EQ(WithoutIndexFiles(drive.Take(), expected), WithoutIndexFiles(expected, expected)) << what << next.output;
  }
}

// Kills an /UNDO of the run that left ran at calls 1, 1 + step, ... until
// one reaches its end, which leaves undone; after each kill /REPAIR either
// completes the /UNDO or rolls it back, and then the run can still be taken
// back.
inline void ExpectEveryKilledUndoRepaired(const BbsDrive& drive, const Snapshot& ran, const Snapshot& undone,
                                          const FaultedRuns& runs, std::uint64_t step) {
  for (std::uint64_t nth = 1;; nth += step) {
    drive.Restore(ran);
    auto r = runs.killed_at(nth);
    if (!runs.was_killed(r)) {
      EXPECT_EQ(drive.Take(), undone) << nth;
      break;
    }
    // Killed once the /UNDO had ended but for its last words: nothing is
    // left to repair.
    const bool ended = drive.Take() == undone;
    auto next = runs.next("/REPAIR");
    EXPECT_EQ(next.code, 0) << nth << ": " << next.output;
    const Snapshot repaired = drive.Take();
    if (ended) {
      EXPECT_EQ(next.output, "No cut-off run to repair.\r\n") << nth;
      EXPECT_EQ(repaired, undone) << nth;
      continue;
    }
    if (repaired == undone) {
      EXPECT_NE(next.output.find("Completed a cut-off /UNDO: 3 areas taken back."), std::string::npos) << next.output;
      continue;
    }
    // Rolled back: the run stays, and can still be taken back.
    EXPECT_EQ(repaired, ran) << nth << ": " << next.output;
    if (repaired != ran) break;
    EXPECT_EQ(runs.next("/UNDO").code, 0) << nth;
    EXPECT_EQ(drive.Take(), undone) << nth;
  }
}

// Makes an /UNDO of the run that left ran fail at calls 1, 1 + step, ...
// below end, one /UNDO each (failing(nth)): one that fails leaves the drive
// as the run left it; one that ends with a warning had committed, and
// /REPAIR finishes it, unless it had ended; one that ends cleanly has taken
// the run back. With
// until_clean the sweep stops at the first that ends cleanly. Returns how
// many failed.
inline int ExpectEveryFailedUndoSound(const BbsDrive& drive, const Snapshot& ran, const Snapshot& undone,
                                      const std::function<ChildResult(std::uint64_t nth)>& failing,
                                      const FaultedRuns& runs, std::uint64_t end, std::uint64_t step,
                                      bool until_clean) {
  int failures = 0;
  for (std::uint64_t nth = 1; nth < end; nth += step) {
    drive.Restore(ran);
    auto r = failing(nth);
    const std::string where = "call " + std::to_string(nth) + ": ";
    EXPECT_FALSE(runs.was_killed(r)) << where << r.output;
    if (r.code == 0) {
      EXPECT_EQ(drive.Take(), undone) << where << r.output;
      if (until_clean) break;
      continue;
    }
    ++failures;
    // Where only the last words to the console failed, the /UNDO had ended
    // and no warning could be shown.
    if (r.code == 1 && drive.Take() == undone) continue;
    if (r.code == 1) {
      EXPECT_NE(r.output.find("\r\nWarning: "), std::string::npos) << where << r.output;
      auto next = runs.next("/REPAIR");
      EXPECT_EQ(next.code, 0) << where << next.output;
      EXPECT_EQ(drive.Take(), undone) << where << r.output << next.output;
      continue;
    }
    EXPECT_EQ(r.code, 255) << where << r.output;
    EXPECT_EQ(drive.Take(), ran) << where << r.output;
    if (r.code != 255) break;
  }
  return failures;
}

}  // namespace test::sweep
