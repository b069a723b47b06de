// Drives left by a run that was cut off, for the tests of what the next
// run, a plan or /UNDO does with them. Host only: the kill goes through the
// POSIX backend's observer.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bbsdata/records.h"
#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/in_process.h"
#include "support/records.h"

namespace test {

// The record of a finished run put back in progress, as a run cut off just
// before marking it done leaves it.
inline void MarkInProgress(const BbsDrive& drive) {
  std::string record = ReadHostFile(drive / kRunRecord);
  PutRecordWord(record, bbs::RunRecord::kState, bbs::RunRecord::kInProgress);
  SealRunRecord(record);
  // In place, as a run writes it: not cut to nothing and written anew.
  std::fstream(drive / kRunRecord, std::ios::in | std::ios::out | std::ios::binary)
      .write(record.data(), static_cast<std::streamsize>(record.size()));
}

// The run of tail on drive cut off: after its commit (its record then says
// "in progress" again), or before it (killed at the replace of USERMSGS, with
// its areas, tags and index files written and TEMPFILE.TMP made).
inline void CutOffRun(const BbsDrive& drive, const std::string& tail, bool before_commit) {
  if (before_commit) {
    auto cut = RunInProcess(drive, tail, [] {
      dos::PosixObserveCalls([](dos::PosixCall which, int, const char*) {
        if (which == dos::PosixCall::Rename) ::raise(SIGKILL);
      });
    });
    ASSERT_FALSE(cut.exited) << cut.output;
    ASSERT_TRUE(std::filesystem::exists(drive / "TEMPFILE.TMP"));
    return;
  }
  ASSERT_EQ(drive.Run({tail}).code, 0);
  MarkInProgress(drive);
}

}  // namespace test
