// Run records with a valid checksum whose fields could not come of a run:
// every command that acts on the record refuses them, changing nothing on
// the drive or beyond it. POSIX only: the records lead out of the drive
// through symbolic and hard links, and runs are killed.
#include "bbsdata/recordcheck.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/in_process.h"
#include "support/records.h"

namespace {

using bbs::RunRecord;
using test::BbsDrive;
using test::PutRecordLong;
using test::PutRecordWord;

// Most tests below start from this command. The table's records are built on the record it leaves
// once it has finished.
constexpr const char* kTail = "C:\\NEW.LST /TAGS";
// The test appends the field's name and a full stop to this text, so a case passes only when the
// intended check refused the record, not when some other check did.
constexpr const char* kRefused = "Run record refused in checking C:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN\r\nIts field that does not fit: ";

// 41 areas and a partial one, 40 tags, 7 users, and a list of three names.
void Fill(BbsDrive& drive) {
  drive.WriteAreas(41);
  // Write sets the whole file, so the areas are read back and the tail is added to them. The 50
  // bytes are less than one 108-byte area record. The run keeps them as its saved bytes, which is
  // why the table can plant a stray byte at offset 60.
  drive.Write(test::kAreaFile, test::ReadHostFile(drive / test::kAreaFile) + std::string(50, 'z'));
  drive.Write(test::kEchoFile, std::string(40 * 32, 'e'));
  // A user record takes 5 bytes for each area: 41 areas give 205 bytes, and the 44 after the run
  // give 220.
  drive.WriteUsers(7, 41);
  drive.Write("NEW.LST", "Retro Computing\r\nBBS Software\r\nOff Topic\r\n");
}

// Both replacements keep the record's length, so the fields behind the path stay at their offsets.
// This holds only while path is no longer than kTempPathRoom.
void SetTempPath(std::string& record, const std::string& path) {
  PutRecordWord(record, RunRecord::kTempPathSize, static_cast<std::uint16_t>(path.size()));
  // The whole room is zeroed first, because a leftover byte of the run's longer path would itself
  // be refused and hide the fault that a case is about.
  record.replace(RunRecord::kTempPath, RunRecord::kTempPathRoom, std::string(RunRecord::kTempPathRoom, '\0'));
  record.replace(RunRecord::kTempPath, path.size(), path);
}

// The record of an /UNDO of the run, cut off: it found USERMSGS of users
// records of 220 bytes.
void AsUndo(std::string& record, std::uint32_t size = 7 * 220, std::uint32_t users = 7) {
  // The defaults agree with each other, 1540 bytes being 7 records of 220, so a caller can spoil
  // one of them and leave the other fitting. The run's own fields stay as they were.
  PutRecordWord(record, RunRecord::kKind, RunRecord::kUndoRun);
  PutRecordLong(record, RunRecord::kUndoUserSize, size);
  PutRecordLong(record, RunRecord::kUndoUsers, users);
}

struct Crafted {
  const char* what;
  const char* field;  // named in the refusal
  // Called before the checksum is set, on a fresh copy of the finished run's record. It may also
  // put directories or links on the drive, for faults that the record's bytes alone do not show.
  std::function<void(std::string& record, const BbsDrive& drive, const std::string& outside)> craft;
  bool done = false;  // a finished run's record, which only /UNDO acts on
};

// An entry changes further fields only where they would otherwise clash with the one it is about,
// since the refusal must name exactly the field given here.
const Crafted kCrafted[] = {
    {"another version", "the version", [](std::string& r, auto&, auto&) { PutRecordWord(r, RunRecord::kVersion, 2); }},
    {"an unknown kind", "the kind", [](std::string& r, auto&, auto&) { PutRecordWord(r, RunRecord::kKind, 3); }},
    {"a finished /UNDO", "the kind",
     [](std::string& r, auto&, auto&) { PutRecordWord(r, RunRecord::kKind, RunRecord::kUndoRun); }, true},
    {"an unknown flag", "the flags", [](std::string& r, auto&, auto&) { PutRecordWord(r, RunRecord::kFlags, 0x28); }},
    {"6554 old areas", "the old area count",
     [](std::string& r, auto&, auto&) { PutRecordWord(r, RunRecord::kOldAreas, 6554); }},
    {"past 6553 areas in all", "the new area count",
     [](std::string& r, auto&, auto&) { PutRecordWord(r, RunRecord::kNewAreas, 6553 - 41 + 1); }},
    {"108 saved bytes", "the saved bytes",
     [](std::string& r, auto&, auto&) { PutRecordWord(r, RunRecord::kSavedSize, 108); }},
    {"a byte past the saved ones", "the saved bytes",
     [](std::string& r, auto&, auto&) { r[RunRecord::kSavedBytes + 60] = 'x'; }},
    {"MSGBASES.DAT of size 0 under 41 areas", "MSGBASES.DAT's old size",
     [](std::string& r, auto&, auto&) { PutRecordLong(r, RunRecord::kAreaFileSize, 0); }},
    {"MSGBASES.DAT of 10,000,000 bytes", "MSGBASES.DAT's old size",
     [](std::string& r, auto&, auto&) { PutRecordLong(r, RunRecord::kAreaFileSize, 10000000); }},
    {"a made MSGBASES.DAT that was not empty", "MSGBASES.DAT's old size",
     [](std::string& r, auto&, auto&) { PutRecordWord(r, RunRecord::kFlags, RunRecord::kMadeAreaFile | RunRecord::kTagsWanted); }},
    {"6553 old areas and a saved byte, past the file's end", "MSGBASES.DAT's old size",
     [](std::string& r, auto&, auto&) {
       // This record agrees with itself: 6553 areas of 108 bytes and one saved byte make 707725
       // bytes. Only the length of the real MSGBASES.DAT, which is far shorter, shows that it
       // cannot be true.
       PutRecordWord(r, RunRecord::kOldAreas, 6553);
       // With 6553 old areas, even one new area would pass the limit on the total.
       PutRecordWord(r, RunRecord::kNewAreas, 0);
       PutRecordWord(r, RunRecord::kSavedSize, 1);
       // The run saved 50 bytes here. With a saved size of 1, those after the first would be
       // refused as stray saved bytes.
       r.replace(RunRecord::kSavedBytes, 108, std::string(108, '\0'));
       PutRecordLong(r, RunRecord::kAreaFileSize, 6553 * 108 + 1);
       // A run that added no areas made no index files, so no bit may stay set.
       r.replace(RunRecord::kIndexMap, RunRecord::kIndexMapSize, std::string(RunRecord::kIndexMapSize, '\0'));
       // At 6553 areas a user record would be 32765 bytes, so the 7 users could not have fitted in
       // the old file. No users in an empty file do fit.
       PutRecordLong(r, RunRecord::kUserFileSize, 0);
       PutRecordLong(r, RunRecord::kUsers, 0);
     }},
    {"ECHOS.DAT past 2 GB", "ECHOS.DAT's old size",
     [](std::string& r, auto&, auto&) { PutRecordLong(r, RunRecord::kEchoFileSize, 0xFFFFFFF0u); }},
    {"ECHOS.DAT longer than it is now", "ECHOS.DAT's old size",
     [](std::string& r, auto&, auto&) { PutRecordLong(r, RunRecord::kEchoFileSize, 50 * 32); }},
    {"USERMSGS past 2 GB", "USERMSGS's old size",
     [](std::string& r, auto&, auto&) { PutRecordLong(r, RunRecord::kUserFileSize, 0x80000000u); }},
    {"users that USERMSGS did not hold", "the user count",
     [](std::string& r, auto&, auto&) { PutRecordLong(r, RunRecord::kUsers, 2147483647); }},
    {"users too many for USERMSGS once widened", "the user count",
     [](std::string& r, auto&, auto&) {
       // The old size is 2147483445 bytes, just under 2 GB, and holds exactly these users, so both
       // fields fit on their own. Widened to 220 bytes each, the users would need 2304616380
       // bytes, which is past it.
       PutRecordLong(r, RunRecord::kUserFileSize, 10475529u * 205);
       PutRecordLong(r, RunRecord::kUsers, 10475529);
     }},
    {"every index file", "the index map",
     [](std::string& r, auto&, auto&) { r.replace(RunRecord::kIndexMap, 125, std::string(125, '\xff')); }},
    {"the index file of an old area", "the index map",
     [](std::string& r, auto&, auto&) { r[RunRecord::kIndexMap + 1] = static_cast<char>(r[RunRecord::kIndexMap + 1] | 2); }},
    {"/UNDO's fields in a run's record", "the fields of an /UNDO",
     [](std::string& r, auto&, auto&) { PutRecordLong(r, RunRecord::kUndoUserSize, 7 * 220); }},
    // The TEMPFILE.TMP path: the file that a repair removes.
    {"USERMSGS as TEMPFILE.TMP", "the TEMPFILE.TMP path",
     [](std::string& r, auto&, auto&) { SetTempPath(r, "\\BBS\\GLOBAL\\SYSTEM\\USERMSGS"); }},
    {"MSGBASES.DAT as TEMPFILE.TMP", "the TEMPFILE.TMP path",
     [](std::string& r, auto&, auto&) { SetTempPath(r, "\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT"); }},
    {"a directory", "the TEMPFILE.TMP path", [](std::string& r, auto&, auto&) { SetTempPath(r, "\\BBS\\GLOBAL"); }},
    {"a directory named TEMPFILE.TMP", "the TEMPFILE.TMP path",
     [](std::string& r, const BbsDrive& d, auto&) {
       // The path is well formed and ends in the right name; only a look at the drive shows that
       // it names a directory.
       d.MakeDir("BBS/TEMPFILE.TMP");
       SetTempPath(r, "\\BBS\\TEMPFILE.TMP");
     }},
    {"an empty path", "the TEMPFILE.TMP path", [](std::string& r, auto&, auto&) { SetTempPath(r, ""); }},
    {"a path not from the root", "the TEMPFILE.TMP path",
     [](std::string& r, auto&, auto&) { SetTempPath(r, "BBS\\TEMPFILE.TMP"); }},
    {"a .. part", "the TEMPFILE.TMP path",
     [](std::string& r, auto&, auto&) { SetTempPath(r, "\\BBS\\..\\TEMPFILE.TMP"); }},
    {"a . part", "the TEMPFILE.TMP path", [](std::string& r, auto&, auto&) { SetTempPath(r, "\\.\\TEMPFILE.TMP"); }},
    {"an empty part", "the TEMPFILE.TMP path",
     [](std::string& r, auto&, auto&) { SetTempPath(r, "\\BBS\\\\TEMPFILE.TMP"); }},
    {"a device", "the TEMPFILE.TMP path", [](std::string& r, auto&, auto&) { SetTempPath(r, "\\CON\\TEMPFILE.TMP"); }},
    {"a device with an extension", "the TEMPFILE.TMP path",
     [](std::string& r, auto&, auto&) { SetTempPath(r, "\\BBS\\nul.txt\\TEMPFILE.TMP"); }},
    {"a numbered device", "the TEMPFILE.TMP path",
     [](std::string& r, auto&, auto&) { SetTempPath(r, "\\LPT9\\TEMPFILE.TMP"); }},
    {"the clock", "the TEMPFILE.TMP path", [](std::string& r, auto&, auto&) { SetTempPath(r, "\\CLOCK$\\TEMPFILE.TMP"); }},
    {"another drive", "the TEMPFILE.TMP path", [](std::string& r, auto&, auto&) { SetTempPath(r, "D:\\TEMPFILE.TMP"); }},
    {"a byte past the path", "the TEMPFILE.TMP path",
     [](std::string& r, auto&, auto&) { r[RunRecord::kTempPath + 100] = 'x'; }},
    {"a symlinked directory leading out of the drive", "the TEMPFILE.TMP path",
     [](std::string& r, const BbsDrive& d, const std::string& outside) {
       // Nothing in the path's text is wrong. It has to be followed on the host to see that WORK
       // leaves the drive.
       std::filesystem::create_directory_symlink(outside, d / "WORK");
       SetTempPath(r, "\\WORK\\TEMPFILE.TMP");
     }},
    {"a symbolic link as TEMPFILE.TMP", "the TEMPFILE.TMP path",
     [](std::string&, const BbsDrive& d, const std::string& outside) {
       // The record keeps the path that the run wrote, and the link is put where that path leads.
       std::filesystem::create_symlink(outside + "/TEMPFILE.TMP", d / "TEMPFILE.TMP");
     }},
    {"a second name of a file outside", "the TEMPFILE.TMP path",
     [](std::string&, const BbsDrive& d, const std::string& outside) {
       // A hard link is an ordinary file by its name and type, so a test for symbolic links does
       // not find it.
       std::filesystem::create_hard_link(outside + "/TEMPFILE.TMP", d / "TEMPFILE.TMP");
     }},
    // A cut-off /UNDO's record: that run's fields, and the undo's own.
    {"an /UNDO of sizes 0", "MSGBASES.DAT's old size",
     [](std::string& r, auto&, auto&) {
       AsUndo(r);
       // The 41 old areas cannot have fitted in 0 bytes. The run's sizes are checked in an undo's
       // record too, and of the two zeros the one for MSGBASES.DAT is reported.
       PutRecordLong(r, RunRecord::kAreaFileSize, 0);
       PutRecordLong(r, RunRecord::kEchoFileSize, 0);
     }},
    {"an /UNDO of a USERMSGS of partial records", "USERMSGS's size before the /UNDO",
     [](std::string& r, auto&, auto&) { AsUndo(r, 7 * 220 + 1); }},
    {"an /UNDO that miscounts its users", "the user count before the /UNDO",
     [](std::string& r, auto&, auto&) { AsUndo(r, 7 * 220, 8); }},
    {"an /UNDO naming USERMSGS as TEMPFILE.TMP", "the TEMPFILE.TMP path",
     [](std::string& r, auto&, auto&) {
       AsUndo(r);
       SetTempPath(r, "\\BBS\\GLOBAL\\SYSTEM\\USERMSGS");
     }},
    // The record of a finished run, which /UNDO takes back.
    {"a finished run of MSGBASES.DAT of size 0", "MSGBASES.DAT's old size",
     [](std::string& r, auto&, auto&) { PutRecordLong(r, RunRecord::kAreaFileSize, 0); }, true},
    {"a finished run with every index file", "the index map",
     [](std::string& r, auto&, auto&) { r.replace(RunRecord::kIndexMap, 125, std::string(125, '\xff')); }, true},
};

// Each test starts after one finished run. done_ holds its record for crafting, after_run_ the
// drive to go back to, and outside_ a second directory tree that stands for the rest of the host.
class RecordCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fill(drive_);
    ASSERT_EQ(drive_.Run({kTail}).code, 0);
    done_ = test::ReadHostFile(drive_ / test::kRunRecord);
    // The crafting writes at fixed offsets, so a record of another length would make every case
    // meaningless.
    ASSERT_EQ(done_.size(), 512u);
    after_run_ = drive_.Take();
    // The links of the table lead to this file, so it has to exist before any of them is made.
    outside_.Write("TEMPFILE.TMP", "a file outside the drive");
  }

  // Every file of the drive and beyond it.
  test::Snapshot Everything() const {
    // The prefix keeps the two trees apart: a TEMPFILE.TMP on the drive and the one outside would
    // otherwise share a key.
    test::Snapshot all = drive_.Take();
    for (const auto& [rel, bytes] : outside_.Take()) all["outside/" + rel] = bytes;
    return all;
  }

  BbsDrive drive_;
  BbsDrive outside_;
  std::string done_;
  test::Snapshot after_run_;
};

TEST_F(RecordCheckTest, ACraftedRecordIsRefusedChangingNothing) {
  const std::vector<std::vector<std::string>> commands = {
      {kTail}, {"/REPAIR"}, {"/UNDO"}, {"/UNDO", "/PLAN"}, {"C:\\NEW.LST", "/PLAN"}};
  for (const auto& c : kCrafted) {
    // Clears what an earlier entry made. Removing a symbolic link takes away the link and not its
    // target, and a name that is not there is no error.
    for (const char* dir : {"WORK", "BBS/TEMPFILE.TMP"}) std::filesystem::remove(drive_ / dir);
    drive_.Restore(after_run_);
    std::string record = done_;
    // done_ is marked finished, and a run or /REPAIR acts only on a record still in progress.
    if (!c.done) PutRecordWord(record, RunRecord::kState, RunRecord::kInProgress);
    c.craft(record, drive_, outside_.Path());
    // Sealing comes after the last change. With a stale checksum the record would count as torn,
    // and its fields would never be judged.
    test::SealRunRecord(record);
    drive_.Write(test::kRunRecord, record);
    // Taken after the crafted record and its links are in place, so they too must survive every
    // command.
    const test::Snapshot before = Everything();
    for (const auto& args : commands) {
      // A run and a plan of one take a finished run's record as it is.
      if (c.done && args[0] != "/UNDO") continue;
      const std::string what = std::string(c.what) + ", " + args[0] + (args.size() > 1 ? " " + args[1] : "");
      auto r = drive_.Run(args);
      EXPECT_EQ(r.code, 255) << what << ": " << r.output;
      EXPECT_NE(r.output.find(kRefused + std::string(c.field) +
                              ".\r\nNothing was changed. Deleting the run record keeps the files as they are;\r\n"
                              "arearoll /CHECK judges them.\r\n"),
                std::string::npos)
          << what << ": " << r.output;
      EXPECT_EQ(r.output.find("Done."), std::string::npos) << what << ": " << r.output;
      // The commands run one after another on the same drive without a restore, so a change ends
      // the test here instead of spoiling the commands that follow.
      ASSERT_EQ(Everything(), before) << what << ": " << r.output;
    }
  }
}

TEST_F(RecordCheckTest, TheRecordsOfRealRunsPass) {
  // The table's records each differ from these in one field.
  std::string in_progress = done_;
  // USERMSGS is already widened on this drive, so marking the record in progress gives a run cut
  // off after the replace. That is why /REPAIR completes it and does not roll it back.
  PutRecordWord(in_progress, RunRecord::kState, RunRecord::kInProgress);
  test::SealRunRecord(in_progress);
  drive_.Write(test::kRunRecord, in_progress);
  auto repair = drive_.Run({"/REPAIR"});
  EXPECT_EQ(repair.code, 0) << repair.output;
  EXPECT_EQ(repair.output, "Completed a cut-off run: its 3 areas stay, and USERMSGS is widened for them.\r\n");
  auto plan = drive_.Run({"/UNDO", "/PLAN"});
  EXPECT_EQ(plan.code, 0) << plan.output;
  auto undo = drive_.Run({"/UNDO"});
  EXPECT_EQ(undo.code, 0) << undo.output;
  BbsDrive fresh;
  Fill(fresh);
  // The drive matches one that never had a run, so the undo also removed the run record.
  EXPECT_EQ(drive_.Take(), fresh.Take());
}

// Kills the process at the first call of a kind.
dos::PosixCall g_kill_kind = dos::PosixCall::Rename;
// The observer is called before the rename takes place, and SIGKILL cannot be caught, so the
// process has no chance to remove TEMPFILE.TMP or mark its record.
void KillAtKind(dos::PosixCall which, int, const char*) {
  if (which == g_kill_kind) ::raise(SIGKILL);
}

TEST_F(RecordCheckTest, AKilledRunWhoseDirectoryIsGoneIsRepaired) {
  struct Case {
    const char* what;
    const char* tail;
    const char* repair;  // the tail of the run after it
    const char* line;    // what that run says of the repair
  };
  const Case cases[] = {
      {"a run, and then a run", kTail, kTail,
       "Rolled back a cut-off run: 3 areas taken back, USERMSGS as it was.\r\n"},
      {"a run, and then /REPAIR", kTail, "/REPAIR",
       "Rolled back a cut-off run: 3 areas taken back, USERMSGS as it was.\r\n"},
      {"an /UNDO, and then a run", "/UNDO", kTail, "Rolled back a cut-off /UNDO: 3 areas stay.\r\n"},
  };
  for (const auto& c : cases) {
    drive_.Restore(after_run_);
    // The child runs with WORK as its current directory, so TEMPFILE.TMP is written there and the
    // record names a path through WORK.
    drive_.MakeDir("WORK");
    // Killed with TEMPFILE.TMP written in C:\WORK, about to replace USERMSGS.
    auto cut = test::RunInProcess(
        drive_, c.tail, [] { dos::PosixObserveCalls(KillAtKind); }, "WORK");
    ASSERT_FALSE(cut.exited) << c.what << ": " << cut.output;
    ASSERT_TRUE(std::filesystem::exists(drive_ / "WORK/TEMPFILE.TMP")) << c.what;
    // The recorded path now leads through a directory that does not exist. The repair has to take
    // that as nothing left to remove, not as a path to refuse.
    std::filesystem::remove_all(drive_ / "WORK");

    auto next = test::RunInProcess(drive_, c.repair);
    // /REPAIR ends with 0 when it has repaired. A run that had to repair first ends with 1, even
    // though its own work succeeded.
    EXPECT_EQ(next.code, std::string(c.repair) == "/REPAIR" ? 0 : 1) << c.what << ": " << next.output;
    EXPECT_NE(next.output.find(c.line), std::string::npos) << c.what << ": " << next.output;
    auto clean = test::RunInProcess(drive_, "/REPAIR");
    EXPECT_EQ(clean.output, "No cut-off run to repair.\r\n") << c.what;
    if (std::string(c.repair) == "/REPAIR") {
      EXPECT_EQ(test::WithoutRunRecord(drive_.Take()), test::WithoutRunRecord(after_run_)) << c.what;
      // A code of 0, not 1, shows that this run found nothing left to repair.
      auto run = test::RunInProcess(drive_, kTail);
      EXPECT_EQ(run.code, 0) << c.what << ": " << run.output;
    }
  }
}

TEST(RecordCheck, UndoTakesBackARunThatAddedNoAreas) {
  // Over a partial area record at the end of MSGBASES.DAT, a run of an empty
  // list writes nothing; its /UNDO gives back the drive as it was.
  BbsDrive drive;
  Fill(drive);
  // An empty line and one of two spaces name no area, so the list counts as empty.
  drive.Write("NEW.LST", "\r\n  \r\n");
  const test::Snapshot before = drive.Take();
  ASSERT_EQ(drive.Run({kTail}).code, 0);
  auto plan = drive.Run({"/UNDO", "/PLAN"});
  EXPECT_EQ(plan.code, 0) << plan.output;
  EXPECT_NE(plan.output.find("The last run added 0 areas, 0 echo tags and 0 index files.\r\n"), std::string::npos)
      << plan.output;
  auto undo = drive.Run({"/UNDO"});
  EXPECT_EQ(undo.code, 0) << undo.output;
  EXPECT_NE(undo.output.find("Done.\r\n"), std::string::npos) << undo.output;
  EXPECT_EQ(drive.Take(), before);
}

TEST(RecordCheck, APlanCountsAUserFilePast2GbIn64Bits) {
  // A sparse USERMSGS of 3 GB: its size and its widened size, both past 32
  // bits, are counted in full.
  BbsDrive drive;
  Fill(drive);
  // 3221225472 bytes hold 15713294 whole records of 205 bytes, with 202 bytes over. The partial
  // record counts neither as a user nor in the widened size, which is 15713294 times 220. The plan
  // still ends with 255.
  std::filesystem::resize_file(drive / test::kUserFile, 3ull << 30);
  auto plan = drive.Run({"C:\\NEW.LST", "/PLAN"});
  EXPECT_EQ(plan.code, 255) << plan.output;
  EXPECT_NE(plan.output.find("USERMSGS: 15713294 users, records of 205 -> 220 bytes, 3221225472 -> 3456924680 bytes."),
            std::string::npos)
      << plan.output;
}

TEST(RecordCheck, ARunRecordsNoPlaceThatItsCheckWouldRefuse) {
  // Host directories may have names that DOS cannot take; a run there would
  // leave a record that no repair takes, so it does not start.
  for (const char* dir : {"con", "a?b"}) {
    // "con" is a device name whatever its case, and "?" is a DOS wildcard.
    BbsDrive drive;
    Fill(drive);
    drive.MakeDir(dir);
    const test::Snapshot before = drive.Take();
    auto r = test::RunInProcess(drive, kTail, [] {}, dir);
    EXPECT_EQ(r.code, 255) << dir << ": " << r.output;
    EXPECT_NE(r.output.find("\r\nBad file name in recording the place of TEMPFILE.TMP\r\n"), std::string::npos)
        << dir << ": " << r.output;
    // The snapshot was taken with the directory already made, so being equal means that not even a
    // run record was left behind.
    EXPECT_EQ(drive.Take(), before) << dir;
  }
}

TEST(RecordCheck, TempPathsThatARunWrites) {
  // Names that only resemble refused ones: CONSOLE, COM10, LPT and COM0 are not devices, .X is
  // neither . nor .., and a space inside a name is allowed. No drive is set up, so this check
  // judges the text alone.
  for (const char* path : {"\\TEMPFILE.TMP", "\\WORK\\TEMPFILE.TMP", "\\A B\\CONSOLE\\COM10\\LPT\\TEMPFILE.TMP",
                           "\\COM0\\TEMPFILE.TMP", "\\.X\\TEMPFILE.TMP"}) {
    EXPECT_TRUE(bbs::IsTempPathOfDrive(path)) << path;
  }
  // Device names count in lower case, with an extension and with a trailing space, while
  // TEMPFILE.TMP itself must be in capitals and come last. A slash, a tab, a wildcard or an empty
  // first part also rules a path out.
  for (const char* path : {"\\WORK\\tempfile.tmp", "\\WORK\\TEMPFILE.TMP\\", "\\AUX.TXT\\TEMPFILE.TMP",
                           "\\com1\\TEMPFILE.TMP", "\\PRN \\TEMPFILE.TMP", "\\A?\\TEMPFILE.TMP",
                           "\\A/..\\TEMPFILE.TMP", "\\A\tB\\TEMPFILE.TMP", "\\\\SERVER\\TEMPFILE.TMP"}) {
    EXPECT_FALSE(bbs::IsTempPathOfDrive(path)) << path;
  }
}

}  // namespace
