// What the tests ask of a run that must not go ahead, and of runs that fail
// at every call of a kind.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/bbs_drive.h"

namespace test {

// A run on drive that must be refused before it writes anything: exit 255,
// the report after "Adding areas...", every file as it was.
inline void ExpectRefused(const BbsDrive& drive, const std::string& report, bool as_nobody = false) {
  const Snapshot before = drive.Take();
  ChildResult r = drive.Run({"C:\\NEW.LST", "/TAGS"}, {}, as_nobody);
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_EQ(r.output, "\x1b[0;32mAdding areas...\r\n" + report + "\r\n");
  EXPECT_EQ(drive.Take(), before);
}

// Runs run(nth) for nth = 1, 2, ... on drive, from before each time, with
// the nth call of a kind failing. Each run either ends before its commit
// point (255, every file as it was, the report holding report), or after it
// (1, a warning, the data files of a finished run: done), or comes after the
// run's last such call (0, done). At least at_least runs must fail.
inline void ExpectEveryFailureSound(const BbsDrive& drive, const Snapshot& before, const Snapshot& done,
                                    const std::function<ChildResult(int nth)>& run, const std::string& report,
                                    int at_least) {
  int failures = 0;
  for (int nth = 1; nth < 300; ++nth) {
    drive.Restore(before);
    ChildResult r = run(nth);
    if (r.code == 0) {
      EXPECT_EQ(drive.Take(), done) << nth;
      break;
    }
    ++failures;
    if (r.code == 1) {
      EXPECT_NE(r.output.find("Done.\r\n\r\nWarning: "), std::string::npos) << nth << ": " << r.output;
      // The record may stay "in progress": the next run completes it.
      EXPECT_EQ(WithoutRunRecord(drive.Take()), WithoutRunRecord(done)) << "call " << nth << ": " << r.output;
      continue;
    }
    ASSERT_EQ(r.code, 255) << nth << ": " << r.output;
    EXPECT_EQ(r.output.find("Done."), std::string::npos) << nth << ": " << r.output;
    EXPECT_NE(r.output.find(report), std::string::npos) << nth << ": " << r.output;
    ASSERT_EQ(drive.Take(), before) << "call " << nth << ": " << r.output;
  }
  EXPECT_GE(failures, at_least) << report;
}

}  // namespace test
