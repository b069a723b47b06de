// The phases of a run, called in this process through the POSIX seam: a
// call made to fail comes back as the failure value (its error, step, file
// and the host's detail of that call), and the undo of the run (UndoRun, or
// the journal's own) leaves the files as they were. POSIX only: the seam is
// the POSIX backend's.
#include "driver/ending.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "bbsdata/areas.h"
#include "bbsdata/journal.h"
#include "bbsdata/paths.h"
#include "bbsdata/repair.h"
#include "bbsdata/runrecord.h"
#include "bbsdata/users.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/env_guard.h"
#include "support/in_process.h"

namespace {

using dos::PosixCall;

constexpr const char* kBase = "C:\\";
constexpr const char* kAreaName = "C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT";
constexpr const char* kUserName = "C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS";

// The steps of a run of C:\NEW.LST /TAGS, as the driver takes them, up to
// the commit point; each stops at the first failure.
enum class Phase { Prepare, Add, Widen, Done };

class Phases : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.ClearDriveMap();
    env_.Set("AREAROLL_DRIVE_C", drive_.Path());
    env_.Set("AREAROLL_WAIT_SECONDS", "0");
    ASSERT_EQ(::chdir(drive_.Path().c_str()), 0);
    std::string error;
    ASSERT_EQ(dos::PosixStartUp(&error), dos::DosError::None) << error;
    bbs::RunJournal() = bbs::Journal{};
    bbs::JudgedJournal() = bbs::Journal{};
    areas_ = bbs::AreaRun{};
    users_ = bbs::UserRun{};
  }
  void TearDown() override { dos::PosixResetFaults(); }

  // Runs the phases before stop without a fault, then stop itself after
  // faults; the failure of the first phase that failed.
  dos::Failure RunUpTo(Phase stop, const std::function<void()>& faults) {
    bbs::Journal& journal = bbs::RunJournal();
    journal.base_dir = bbs::DataPath(kBase);
    journal.record_path = bbs::DataFilePath(kBase, bbs::kRunRecordPath);
    journal.Arm();
    if (dos::Failure f = bbs::OpenAreaFile(journal)) return f;
    areas_.list_path = "C:\\NEW.LST";
    areas_.tags_wanted = true;
    areas_.options.tags = true;
    if (stop == Phase::Prepare) faults();
    if (dos::Failure f = bbs::PrepareAreas(areas_, journal)) return f;
    if (dos::Failure f = bbs::OpenUserFile(journal)) return f;
    users_.old_areas = areas_.old_area_count;
    if (dos::Failure f = bbs::CheckUserRoom(users_, journal, areas_.listed)) return f;
    if (dos::Failure f = bbs::PlanIndexFiles(areas_, journal)) return f;
    EXPECT_EQ(bbs::TempPathHere(journal.temp_path), dos::DosError::None);
    EXPECT_EQ(journal.WriteRecord(bbs::RunRecord::kInProgress), dos::DosError::None);
    if (dos::Failure f = bbs::CreateTempFile(journal)) return f;
    users_.new_areas = areas_.listed;
    if (stop == Phase::Widen) faults();
    if (dos::Failure f = bbs::WidenUsers(users_, journal)) return f;
    journal.data_written = true;
    if (stop == Phase::Add) faults();
    if (dos::Failure f = bbs::AddAreas(areas_, journal)) return f;
    if (dos::Failure f = bbs::CloseList(areas_)) return f;
    return bbs::FlushAreas(areas_, journal);
  }

  std::string Host(const std::string& relative) const { return drive_ / relative; }

  test::EnvGuard env_;
  test::CwdGuard cwd_;
  test::TypicalDrive drive_;
  bbs::AreaRun areas_;
  bbs::UserRun users_;
};

std::string Text(dos::DosError e) { return std::string(dos::ErrorText(e)); }

TEST_F(Phases, AFailureAtACallComesBackAsItsValueAndTheUndoPutsEverythingBack) {
  const std::string areas = Host(test::kAreaFile);
  const std::string users = Host(test::kUserFile);
  const std::string list = Host("NEW.LST");
  struct Case {
    const char* what;
    Phase phase;
    PosixCall call;
    int nth;
    int errno_value;
    dos::DosError error;
    std::string step;
    std::string file;
    std::string detail;
  };
  const Case cases[] = {
      {"the list cannot be opened", Phase::Prepare, PosixCall::Open, 1, EACCES, dos::DosError::AccessDenied,
       "opening", "C:\\NEW.LST", "arearoll: open " + list + ": Permission denied\n"},
      // A critical error is named by the routine that met it.
      {"the list cannot be read", Phase::Prepare, PosixCall::Read, 1, EIO, dos::DosError::DeviceIo, "reading",
       "C:\\NEW.LST", "arearoll: read " + list + ": Input/output error\n"},
      {"the area records meet a device error", Phase::Add, PosixCall::Write, 1, EIO, dos::DosError::DeviceIo,
       "writing a record of", kAreaName, "arearoll: write " + areas + ": Input/output error\n"},
      // An error that a caller may pass over is named by the phase.
      {"the area records meet a full disk", Phase::Add, PosixCall::Write, 1, ENOSPC, dos::DosError::DiskFull,
       "writing an area record to", kAreaName, "arearoll: write " + areas + ": No space left on device\n"},
      {"the area records do not reach the disk", Phase::Add, PosixCall::Fsync, 1, EIO, dos::DosError::DeviceIo,
       "flushing", kAreaName, "arearoll: fsync " + areas + ": Input/output error\n"},
      {"USERMSGS cannot be read", Phase::Widen, PosixCall::Read, 1, EIO, dos::DosError::DeviceIo, "reading",
       kUserName, "arearoll: read " + users + ": Input/output error\n"},
      {"TEMPFILE.TMP meets a full disk", Phase::Widen, PosixCall::Write, 1, ENOSPC, dos::DosError::DiskFull,
       "widening user records of", kUserName,
       "arearoll: write " + Host("TEMPFILE.TMP") + ": No space left on device\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const test::Snapshot before = drive_.Take();
    const dos::Failure f = RunUpTo(c.phase, [&] { dos::PosixFailNth(c.call, c.nth, c.errno_value); });
    dos::PosixResetFaults();
    EXPECT_EQ(Text(f.Error()), Text(c.error));
    EXPECT_EQ(f.Step(), c.step);
    EXPECT_EQ(f.File(), c.file);
    EXPECT_EQ(f.Detail(), c.detail);
    arearoll::UndoRun(f);
    EXPECT_EQ(drive_.Take(), before);
  }
}

TEST_F(Phases, TheJournalsUndoPutsBackARunThatGotToItsCommitPoint) {
  const test::Snapshot before = drive_.Take();
  ASSERT_FALSE(RunUpTo(Phase::Done, [] {}));
  ASSERT_NE(drive_.Take(), before);
  EXPECT_TRUE(bbs::RunJournal().Undo());
  EXPECT_EQ(drive_.Take(), before);
}

TEST_F(Phases, AnUndoThatFailsLeavesItsRecordAndTheRepairFinishesIt) {
  const test::Snapshot before = drive_.Take();
  ASSERT_FALSE(RunUpTo(Phase::Done, [] {}));
  bbs::Journal& journal = bbs::RunJournal();
  // The echo file cannot be cut back: the undo goes on past it.
  dos::PosixFailNth(PosixCall::Ftruncate, 1, EIO);
  EXPECT_FALSE(journal.Undo());
  dos::PosixResetFaults();
  EXPECT_EQ(Text(journal.FirstUndoError()), Text(dos::DosError::DeviceIo));
  const std::string_view lines = dos::ReportLines();
  EXPECT_NE(lines.find("Not put back: C:\\BBS\\GLOBAL\\SYSTEM\\ECHOS.DAT (Device I/O error)\r\n"),
            std::string_view::npos)
      << lines;
  EXPECT_NE(lines.find(" stays: the next run finishes the undo.\r\n"), std::string_view::npos) << lines;
  const test::Snapshot left = drive_.Take();
  ASSERT_EQ(left.count(test::kRunRecord), 1u);
  EXPECT_EQ(left.at(test::kEchoFile).size(), before.at(test::kEchoFile).size() + 3 * 32);

  // A repair that fails at a call changes nothing, and says what failed:
  // here the first read, of the tags that the undo left.
  bbs::RunRecord record;
  bbs::RecordFound found = bbs::RecordFound::Missing;
  ASSERT_EQ(bbs::ReadRunRecord(journal.record_path.View(), &record, &found), dos::DosError::None);
  ASSERT_EQ(found, bbs::RecordFound::InProgress);
  bbs::RepairResult result;
  dos::PosixFailNth(PosixCall::Read, 1, EIO);
  const dos::Failure f = bbs::RepairCutOffRun(record, kBase, &result);
  dos::PosixResetFaults();
  EXPECT_EQ(Text(f.Error()), Text(dos::DosError::DeviceIo));
  EXPECT_EQ(f.Step(), "reading");
  EXPECT_EQ(f.File(), "C:\\BBS\\GLOBAL\\SYSTEM\\ECHOS.DAT");
  EXPECT_EQ(f.Detail(), "arearoll: read " + Host(test::kEchoFile) + ": Input/output error\n");
  EXPECT_EQ(drive_.Take(), left);

  // Without the fault the repair rolls the run back.
  ASSERT_FALSE(bbs::RepairCutOffRun(record, kBase, &result));
  EXPECT_FALSE(result.completed);
  EXPECT_EQ(drive_.Take(), before);
}

// A console write that DOS would call critical ends the run at its next
// step, undone, as a failure like any other; later writes, and once the run
// is ending its report's own, are only output.
TEST(ConsoleFailure, ACriticalConsoleErrorEndsTheRunAtItsNextStep) {
  test::TypicalDrive drive;
  const test::Snapshot before = drive.Take();
  auto r = test::RunInProcess(drive, "C:\\NEW.LST /TAGS",
                              [] { dos::PosixFailNth(PosixCall::ConsoleWrite, 1, EIO); });
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.output, "\r\nDevice I/O error in writing to the console\r\n");
  EXPECT_EQ(r.errors, "arearoll: write standard output: Input/output error\n");
  EXPECT_EQ(drive.Take(), before);
}

}  // namespace
