#include "driver/run.h"

#include <algorithm>
#include <array>

#include "bbsdata/areas.h"
#include "bbsdata/checks.h"
#include "bbsdata/journal.h"
#include "bbsdata/marks.h"
#include "bbsdata/repair.h"
#include "bbsdata/runlock.h"
#include "bbsdata/runrecord.h"
#include "bbsdata/takeback.h"
#include "bbsdata/users.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "doslib/fixedtext.h"
#include "driver/check.h"
#include "driver/ending.h"
#include "driver/help.h"
#include "driver/plan.h"
#include "driver/shown.h"
#include "driver/usage.h"
#include "platform/sys.h"

namespace arearoll {

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr char kDriveA = 'A';
constexpr std::string_view kUsage = "\x1b[0;31mFile not found.  Use Arearoll <pathname> [/tags]";
constexpr std::string_view kTornRecordLine = "Removed a torn run record: the run that wrote it had changed nothing.";
constexpr std::string_view kNothingToRepair = "No cut-off run to repair.";
constexpr std::string_view kRepairStays = "The repair of the cut-off run stays.";
constexpr std::string_view kTryRepair = "If no other run is going, run arearoll /REPAIR first.";

// Entry i holds the byte i.
std::array<char, 256> CharTable;
dos::FixedText<2> CrLf;
dos::FixedText<3> BaseDir;
// The run repaired a cut-off run before its own work.
bool Repaired = false;
// The run record as read; the journal keeps it to put back.
bbs::RunRecord Record;

void BuildCharTable() {
  for (std::size_t i = 0; i < CharTable.size(); ++i) CharTable[i] = static_cast<char>(i);
  CrLf.Clear();
  CrLf.Append(CharTable[kCr]);
  CrLf.Append(CharTable[kLf]);
}

// The usage message; with the new options, or /PLAN out of place, it is a
// refusal.
[[noreturn]] void UsageError(const CommandTail& tail) {
  dos::PrintText(kUsage);
  dos::PrintText(CrLf.View());
  dos::PrintText(CrLf.View());
  ExplainUsage(tail);
  const bool refusal = tail.plan || tail.check || tail.undo || tail.cause == UsageCause::Misplaced;
  dos::SysExit(refusal ? dos::kExitFailed : dos::kExitDone);
}

// A check before the first write refused the run (bbsdata/checks.h).
[[noreturn]] void Refuse(const dos::Failure& f) { EndRun(f); }

void PrintLine(std::string_view line) {
  dos::PrintText(line);
  dos::PrintText(CrLf.View());
}

// Takes the run lock, waiting while another run holds it. Where the files
// have no locks at all the run goes on unlocked, as DOS without SHARE
// allows; it then repairs nothing on its own.
void TakeRunLock(bbs::Journal& journal) {
  dos::DosError e = dos::FileLockRun(journal.area_file.handle, bbs::kRunLockOffset, bbs::kRunLockBytes);
  if (e == dos::DosError::LockUnsupported) return;
  if (e != dos::DosError::None) EndRun(dos::FailureOf(e, "taking the run lock on", journal.area_file.name.View()));
  journal.run_locked = true;
}

// Gives up the run lock and MSGBASES.DAT at the end of a run that changed
// nothing of its own.
void LetGoOfAreaFile(bbs::Journal& journal) {
  dos::Failure passed_over;
  EndOnFinal(bbs::ReleaseAreaFile(journal, &passed_over));
  EndOn(passed_over);
}

// Looks at the run record, under the run lock, and repairs a cut-off run.
// A done record is kept for the undo of this run; lineStart is printed
// before the line that says what a repair did; repair_asked for /REPAIR.
void CheckRunRecord(bbs::Journal& journal, std::string_view lineStart, bool repair_asked) {
  const std::string_view path = journal.record_path.View();
  bbs::RunRecord& record = Record;
  bbs::RecordFound found = bbs::RecordFound::Missing;
  dos::DosError e = bbs::ReadRunRecord(path, &record, &found);
  if (e != dos::DosError::None) EndRun(dos::FailureOf(e, "reading", path));
  if (found == bbs::RecordFound::Missing) {
    journal.KeepPreviousRecord(nullptr);
    return;
  }
  if (found == bbs::RecordFound::Done) {
    journal.KeepPreviousRecord(&record);
    return;
  }
  // Without the lock nothing tells a cut-off run from one still going.
  if (dos::Failure f = bbs::CheckCutOffRunLocked(true, journal.run_locked || repair_asked, path)) {
    dos::AddReportLine(kTryRepair);
    Refuse(f);
  }
  dos::PrintText(lineStart);
  // What the repair changes stays, whatever this run's own undo puts back.
  journal.kept_changes = true;
  if (found == bbs::RecordFound::Torn) {
    // Nothing is written before the record is whole: a torn one is its own
    // first write, and the run that wrote it changed nothing else.
    e = dos::FileDelete(path);
    if (e == dos::DosError::None) e = dos::FileSyncDir(path);
    if (e != dos::DosError::None) EndRun(dos::FailureOf(e, "deleting", path));
    journal.KeepPreviousRecord(nullptr);
    PrintLine(kTornRecordLine);
  } else {
    bbs::RepairResult result;
    EndOn(bbs::RepairCutOffRun(record, BaseDir.View(), &result));
    bbs::PrintRepairLine(result);
    dos::PrintText(CrLf.View());
    // A completed run stays the last run, to be taken back, and so does the
    // run of a rolled-back /UNDO; a rolled-back run is gone.
    found = bbs::RecordFound::Missing;
    e = EndOnFinal(bbs::ReadRunRecord(path, &record, &found));
    journal.KeepPreviousRecord(e == dos::DosError::None && found == bbs::RecordFound::Done ? &record : nullptr);
  }
  Repaired = true;
  dos::AddReportLine(kRepairStays);
}

// A data file's name that is there but no regular file (a directory, a
// device, a pipe, a symbolic link to nothing) ends every kind of run before
// it reads or writes anything: /PLAN and /CHECK say so on a line of their
// own for each such name (each_on_a_line), the others in the error report.
// Then, but for /CHECK, which writes nothing (writes false), a link that a
// run as root does not follow ends it, in /PLAN as in the run.
void RefuseIrregularFiles(bool each_on_a_line, bool writes = true) {
  bool refused = false;
  for (std::string_view path : {bbs::kAreaFilePath, bbs::kEchoFilePath, bbs::kUserFilePath, bbs::kRunRecordPath}) {
    const bbs::DataPath name = bbs::DataFilePath(BaseDir.View(), path);
    const dos::Failure f = bbs::CheckRegularFile(name.View());
    if (!f) continue;
    if (f.Error() != dos::DosError::NotRegularFile || !each_on_a_line) Refuse(f);
    dos::PrintText(name.View());
    dos::PrintText(" ");
    PrintLine(dos::ErrorText(dos::DosError::NotRegularFile));
    refused = true;
  }
  if (refused) dos::SysExit(dos::kExitFailed);
  if (bbs::kJudgesLinks && writes) EndOn(bbs::CheckLinks(BaseDir.View()));
}

void StartJournal(bbs::Journal& journal, const CommandTail& tail) {
  BaseDir.Clear();
  BaseDir.Append(CharTable[static_cast<std::uint8_t>(kDriveA + dos::CurrentDrive())]);
  BaseDir.Append(":\\");
  journal.base_dir = bbs::DataPath(BaseDir.View());
  journal.record_path = bbs::DataFilePath(BaseDir.View(), bbs::kRunRecordPath);
  journal.Arm();
  // A normal run says first that it is adding areas.
  if (tail.repair || tail.undo || tail.check || tail.plan) RefuseIrregularFiles(tail.plan || tail.check, !tail.check);
}

// arearoll /REPAIR: the repair alone, for a sysop who knows that no other run
// is going where the files have no locks to tell.
[[noreturn]] void RunRepair(const CommandTail& tail) {
  bbs::Journal& journal = bbs::RunJournal();
  StartJournal(journal, tail);
  EndOn(bbs::OpenAreaFile(journal));
  TakeRunLock(journal);
  CheckRunRecord(journal, {}, true);
  if (!Repaired) PrintLine(kNothingToRepair);
  // Of this run's own nothing is left but the run lock, and a MSGBASES.DAT
  // that it had to make in order to lock it.
  journal.Commit();
  LetGoOfAreaFile(journal);
  dos::SysExit(dos::kExitDone);
}

// Where TEMPFILE.TMP lies below the drive's root, for the run record.
void NoteTempPath(bbs::Journal& journal);

// Judges the last run for /UNDO (with /PLAN, only reading); ends the run
// when there is none to take back, exit 1, and with /PLAN when /UNDO would
// be refused, exit 255.
void JudgeLastRun(bbs::Journal& journal, bbs::TakeBack& back, bool planning) {
  bbs::LastRun last = bbs::LastRun::Judged;
  EndOn(bbs::JudgeLastRun(journal, Record, back, planning, &last));
  if (last == bbs::LastRun::Refused) dos::SysExit(dos::kExitFailed);
  if (last == bbs::LastRun::Missing) {
    journal.Commit();
    LetGoOfAreaFile(journal);
    dos::SysExit(dos::kExitWarned);
  }
}

// arearoll /UNDO: takes back the last run, after repairing a cut-off one;
// with /PLAN it only reads, and says what it would take back.
[[noreturn]] void RunUndo(const CommandTail& tail) {
  bbs::Journal& journal = bbs::RunJournal();
  StartJournal(journal, tail);
  bbs::TakeBack back;
  if (tail.plan) {
    JudgeLastRun(journal, back, true);
    bbs::PrintTakeBack(back);
    PrintLine("/UNDO would take them back.");
    dos::SysExit(dos::kExitDone);
  }
  EndOn(bbs::OpenAreaFile(journal));
  TakeRunLock(journal);
  CheckRunRecord(journal, {}, false);
  // Measured again under the run lock, for the undo on failure.
  dos::DosError e = dos::FileSize(journal.area_file.handle, &journal.area_file.old_size);
  if (e != dos::DosError::None) EndRun(dos::FailureOf(e, "measuring", journal.area_file.name.View()));
  JudgeLastRun(journal, back, false);
  EndOn(bbs::OpenUserFile(journal));
  bbs::UserRun users;
  users.old_areas = back.old_areas + back.new_areas;
  EndOn(bbs::CheckUserRoom(users, journal, 0));
  NoteTempPath(journal);
  EndOn(bbs::RemoveLeftoverTempFile());
  EndOn(bbs::TakeBackLastRun(journal, Record, back));
  dos::SysExit(dos::ConsoleWriteFailed() ? dos::kExitWarned : dos::kExitDone);
}

void NoteTempPath(bbs::Journal& journal) {
  const dos::DosError e = bbs::TempPathHere(journal.temp_path);
  // A current directory too deep for the record is one that it cannot hold.
  if (e != dos::DosError::None) {
    EndRun(dos::FailureOf(e, e == dos::DosError::BadName ? "recording the place of" : "locating", bbs::kTempFileName));
  }
}

// A step after the commit point that failed: the run is complete, and says
// so after "Done.".
struct Warning {
  dos::DosError error = dos::DosError::None;
  dos::Failure failure;
};

void NoteWarning(Warning& warning, dos::DosError e, const char* step, std::string_view file) {
  if (e == dos::DosError::None || warning.error != dos::DosError::None) return;
  warning.error = e;
  warning.failure = dos::FailureOf(e, step, file);
}

// Marks the run record done, and flushes it: "Done." is on the disk. Its
// name has been there since the run's first write, so that its directory
// needs no flush again.
dos::DosError MarkRecordDone(const bbs::Journal& journal) {
  bbs::RunRecord record;
  journal.Encode(record, bbs::RunRecord::kDone);
  return bbs::WriteRunRecord(journal.record_path.View(), record, false);
}

// The numbers that the run's new areas have.
void PrintAdded(const bbs::AreaRun& areas) {
  const std::int32_t first = areas.old_area_count + 1;
  if (areas.area_count < first) {
    PrintLine("No area added.");
    return;
  }
  dos::PrintNumber(areas.area_count == first ? "Area " : "Areas ", first);
  if (areas.area_count > first) dos::PrintNumber("-", areas.area_count);
  PrintLine(" added.");
}

// A line for each index file that the run could not make; true when there
// was one.
bool PrintMissingIndexFiles(const bbs::AreaRun& areas, const bbs::Journal& journal) {
  bool missing = false;
  constexpr std::int32_t kIndexNames = 1000;
  const std::int32_t last = std::min(areas.area_count, areas.old_area_count + kIndexNames);
  for (std::int32_t area = areas.old_area_count + 1; area <= last; ++area) {
    const dos::DosError e = bbs::IndexFileError(area);
    if (e == dos::DosError::None) continue;
    const bbs::DataPath index = bbs::IndexFileName(journal.base_dir.View(), area);
    dos::PrintText("Warning: ");
    dos::PrintText(index.View().substr(index.View().rfind('\\') + 1));
    dos::PrintText(" could not be made (");
    dos::PrintText(dos::ErrorText(e));
    PrintLine(")");
    missing = true;
  }
  return missing;
}

// Everything after the commit point: a failure of the carry-over of the
// marks that nodes wrote told, the directory entries and the record
// flushed, the files closed, "Done.". Nothing here undoes the run.
[[noreturn]] void Finish(bbs::Journal& journal, const bbs::AreaRun& areas, const dos::Failure& carried) {
  const bool say_added = areas.options.new_only || areas.options.area_list;
  Warning warning;
  const std::string_view user_path = journal.user_file.name.View();
  warning.failure = carried;
  warning.error = warning.failure.Error();
  NoteWarning(warning, dos::FileSyncDir(user_path), "flushing the directory of", user_path);
  NoteWarning(warning, dos::FileSyncDir(bbs::kTempFileName), "flushing the directory of", bbs::kTempFileName);
  // An old USERMSGS left under its second name keeps the record in
  // progress: the next run's repair removes it as it completes this one.
  if (!bbs::OldUserFileLeftAside()) {
    NoteWarning(warning, MarkRecordDone(journal), "writing", journal.record_path.View());
  }
  NoteWarning(warning, dos::FileClose(journal.echo_file.handle), "closing", journal.echo_file.name.View());
  journal.echo_file.handle = -1;
  if (journal.run_locked) {
    NoteWarning(warning, dos::FileUnlock(journal.area_file.handle, bbs::kRunLockOffset, bbs::kRunLockBytes),
                "unlocking", journal.area_file.name.View());
  }
  NoteWarning(warning, dos::FileClose(journal.area_file.handle), "closing", journal.area_file.name.View());
  journal.area_file.handle = -1;
  dos::PrintText(bbs::kDoneMessage);
  dos::PrintText(CrLf.View());
  if (say_added) PrintAdded(areas);
  const bool missing = PrintMissingIndexFiles(areas, journal);
  ShowListNotes();
  if (warning.error != dos::DosError::None) EndRun(warning.failure);
  if (dos::ConsoleWriteFailed() || missing || areas.warned) dos::SysExit(dos::kExitWarned);
  dos::SysExit(Repaired ? dos::kExitWarned : dos::kExitDone);
}

// With /NEW, a run that found nothing new: it gives back the files that it
// made only to lock and judge, and leaves everything as it was.
[[noreturn]] void FinishUnchanged(bbs::AreaRun& areas, bbs::Journal& journal) {
  EndOn(bbs::CloseList(areas));
  (void)journal.Undo();
  journal.Commit();
  if (!areas.at_line_start) dos::PrintText(CrLf.View());
  PrintLine("No new areas: nothing was changed.");
  dos::SysExit(Repaired || dos::ConsoleWriteFailed() ? dos::kExitWarned : dos::kExitDone);
}

// The list that a run or a plan reads: a list that is not there is a usage
// error, one that is there but cannot be looked at ends the run.
std::string_view FoundList(const CommandTail& tail) {
  const std::string_view list_path = tail.list_path.View();
  dos::FindInfo info{};
  if (dos::FileFind(list_path, info) == 0) {
    const dos::DosError e = dos::FileFindError();
    // A list that is there but cannot be looked at is no missing list.
    if (e != dos::DosError::FileNotFound && e != dos::DosError::PathNotFound && e != dos::DosError::BadName) {
      EndRun(dos::FailureOf(e, "examining", list_path));
    }
    UsageError(tail);
  }
  return list_path;
}

bbs::ListOptions ListOptionsOf(const CommandTail& tail) {
  bbs::ListOptions options;
  options.tags = tail.tags || tail.area_list;
  options.area_list = tail.area_list;
  options.new_only = tail.new_only;
  // The host and Windows judge every run's names, to say after "Done." which
  // lines repeat a name; /PLAN says so of each line on every platform.
  options.judge = tail.new_only || tail.plan || ShowsListNotes();
  return options;
}

}  // namespace

Part PartOf(const CommandTail& tail) {
  if (tail.help || tail.version || tail.refused || tail.repair || tail.undo || tail.check) return Part::kOthers;
  if (tail.list_path.View().empty()) return Part::kOthers;
  return tail.plan ? Part::kReading : Part::kAdding;
}

void Run(const CommandTail& tail) {
  switch (PartOf(tail)) {
    case Part::kAdding:
      RunAdding(tail);
    case Part::kReading:
      RunReading(tail);
    case Part::kOthers:
      break;
  }
  RunOthers(tail);
}

// --help and --version, the usage message for a tail that names no list or
// cannot be run, a word that is no option, /REPAIR, /UNDO and /CHECK.
void RunOthers(const CommandTail& tail) {
  AnswerInfoOption(tail);
  BuildCharTable();
  // A typo in an option: refused, and named.
  if (!tail.wrong.empty()) {
    dos::PrintText(tail.wrong);
    PrintLine(tail.wrong_says);
    dos::SysExit(dos::kExitFailed);
  }
  if (tail.refused) UsageError(tail);
  if (tail.repair) RunRepair(tail);
  if (tail.undo) RunUndo(tail);
  if (tail.check) {
    StartJournal(bbs::RunJournal(), tail);
    RunCheck(BaseDir.View(), Record);
  }
  UsageError(tail);
}

// /PLAN of a list.
void RunReading(const CommandTail& tail) {
  BuildCharTable();
  const std::string_view list_path = FoundList(tail);
  StartJournal(bbs::RunJournal(), tail);
  RunPlan({list_path, ListOptionsOf(tail), BaseDir.View(), &Record});
}

void RunAdding(const CommandTail& tail) {
  BuildCharTable();
  const std::string_view list_path = FoundList(tail);
  bbs::Journal& journal = bbs::RunJournal();
  StartJournal(journal, tail);
  const bbs::ListOptions options = ListOptionsOf(tail);

  // Every check comes before the first write, so that a run that cannot
  // finish changes nothing; a failure after it is undone.
  dos::PrintText(bbs::kAddingAreasMessage);
  RefuseIrregularFiles(false);
  EndOn(bbs::OpenAreaFile(journal));
  TakeRunLock(journal);
  CheckRunRecord(journal, CrLf.View(), false);
  bbs::AreaRun areas;
  areas.list_path = list_path;
  areas.tags_wanted = options.tags;
  areas.options = options;
  areas.at_line_start = Repaired;
  EndOn(bbs::PrepareAreas(areas, journal));
  if (tail.new_only && areas.listed == 0) FinishUnchanged(areas, journal);
  EndOn(bbs::OpenUserFile(journal));
  bbs::UserRun users;
  users.old_areas = areas.old_area_count;
  EndOn(bbs::CheckUserRoom(users, journal, areas.listed));
  EndOn(bbs::PlanIndexFiles(areas, journal));
  NoteTempPath(journal);
  EndOn(bbs::RemoveLeftoverTempFile());

  // The record reaches the disk before anything else is written, naming
  // TEMPFILE.TMP before it exists: a cut-off run's TEMPFILE.TMP is always
  // the record's to remove.
  dos::DosError e = journal.WriteRecord(bbs::RunRecord::kInProgress);
  if (e != dos::DosError::None) EndRun(dos::FailureOf(e, "writing", journal.record_path.View()));
  // The last check: TEMPFILE.TMP, the run's own, can be made in the current
  // directory. Where it cannot, the record goes again and nothing changed.
  EndOn(bbs::CreateTempFile(journal));
  // The widened copy comes first, before MSGBASES.DAT counts the new areas,
  // so that the two files disagree on the width only for the short time
  // between the first area record and the replacement.
  users.new_areas = areas.listed;
  EndOn(bbs::WidenUsers(users, journal));

  journal.data_written = true;
  EndOn(bbs::AddAreas(areas, journal));
  EndOn(bbs::CloseList(areas));
  // The areas are on the disk before USERMSGS can have their width.
  EndOn(bbs::FlushAreas(areas, journal));
  bbs::PrintUpdating(users);
  // The marks that nodes wrote come first, while few nodes can still be
  // writing into the old USERMSGS, and before anything can end the run.
  const dos::Failure replaced = bbs::ReplaceUserFile(journal);
  dos::Failure carried;
  if (!replaced) {
    bbs::CarryOverUserMarks(journal, users.users, users.old_areas, users.old_areas + users.new_areas, &carried);
  }
  EndOn(replaced);
  Finish(journal, areas, carried);
}

}  // namespace arearoll
