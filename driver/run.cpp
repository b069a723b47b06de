#include "driver/run.h"

#include <algorithm>
#include <array>

#include "bbsdata/areas.h"
#include "bbsdata/journal.h"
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
#include "driver/usage.h"
#include "platform/sys.h"

namespace arearoll {

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kLf = 10;
constexpr char kDriveA = 'A';
constexpr std::string_view kTagsOption = "/TAGS";
constexpr std::string_view kAreaListOption = "/NA";
constexpr std::string_view kNewOption = "/NEW";
constexpr std::string_view kRepairOption = "/REPAIR";
constexpr std::string_view kPlanOption = "/PLAN";
constexpr std::string_view kCheckOption = "/CHECK";
constexpr std::string_view kUndoOption = "/UNDO";
constexpr std::string_view kUsage = "\x1b[0;31mFile not found.  Use Arearoll <pathname> [/tags]";
constexpr std::string_view kTornRecordLine = "Removed a torn run record: the run that wrote it had changed nothing.";
constexpr std::string_view kNothingToRepair = "No cut-off run to repair.";
constexpr std::string_view kRepairStays = "The repair of the cut-off run stays.";
constexpr std::string_view kTryRepair = "If no other run is going, run arearoll /REPAIR first.";

// The longest command tail the program takes as a path.
constexpr std::uint16_t kTailBytes = 255;

// Entry i holds the byte i.
std::array<char, 256> CharTable;
dos::FixedText<2> CrLf;
dos::FixedText<kTailBytes> ListPath;
bool TagsWanted = false;
bool AreaListWanted = false;
bool NewWanted = false;
bool RepairWanted = false;
bool PlanWanted = false;
bool CheckWanted = false;
bool UndoWanted = false;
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

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Whether path ends with option; if so, cuts it off, and the spaces before.
bool CutOption(std::string_view& path, std::string_view option) {
  if (path.size() < option.size() || path.substr(path.size() - option.size()) != option) return false;
  path.remove_suffix(option.size());
  path = TrimSpaces(path);
  return true;
}

// The command tail as given, and why it cannot be run, for the usage error.
std::string_view GivenTail;
UsageCause TailCause = UsageCause::ListMissing;

// The path and the options from the command tail. False when the tail
// cannot be a path at all, or mixes options that do not go together.
bool ParseTail(std::string_view tail) {
  GivenTail = tail;
  TailCause = UsageCause::ListMissing;
  ListPath.Clear();
  TagsWanted = false;
  AreaListWanted = false;
  NewWanted = false;
  RepairWanted = false;
  PlanWanted = false;
  CheckWanted = false;
  UndoWanted = false;
  tail = TrimSpaces(tail);
  if (tail.size() > kTailBytes) {
    TailCause = UsageCause::TooLong;
    return false;
  }
  for (char c : tail) ListPath.Append(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  std::string_view path = ListPath.View();
  if (path == kRepairOption) {
    RepairWanted = true;
    ListPath.Clear();
    return true;
  }
  // /TAGS, /NA, /NEW and /PLAN end the tail, in any order.
  for (int i = 0; i < 4; ++i) {
    if (!TagsWanted && CutOption(path, kTagsOption)) TagsWanted = true;
    else if (!AreaListWanted && CutOption(path, kAreaListOption)) AreaListWanted = true;
    else if (!NewWanted && CutOption(path, kNewOption)) NewWanted = true;
    else if (!PlanWanted && CutOption(path, kPlanOption)) PlanWanted = true;
  }
  CheckWanted = path == kCheckOption;
  UndoWanted = path == kUndoOption;
  dos::FixedText<kTailBytes> cut(path);
  ListPath = cut;
  const bool list_options = TagsWanted || AreaListWanted || NewWanted;
  if ((CheckWanted && (list_options || PlanWanted)) || (UndoWanted && list_options)) {
    TailCause = UsageCause::OptionsMixed;
    return false;
  }
  return true;
}

// The usage message; with the new options it is a refusal.
[[noreturn]] void UsageError() {
  dos::PrintText(kUsage);
  dos::PrintText(CrLf.View());
  dos::PrintText(CrLf.View());
  const bool no_list = TailCause == UsageCause::ListMissing && ListPath.Length() == 0;
  ExplainUsage(no_list ? UsageCause::NoList : TailCause, GivenTail, ListPath.View());
  dos::SysExit(PlanWanted || CheckWanted || UndoWanted ? dos::kExitFailed : dos::kExitDone);
}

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
// before the line that says what a repair did.
void CheckRunRecord(bbs::Journal& journal, std::string_view lineStart) {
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
  if (!journal.run_locked && !RepairWanted) {
    dos::AddReportLine(kTryRepair);
    EndRun(dos::FailureOf(dos::DosError::RunMayBeGoing, "checking", path));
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
// own for each such name, the others in the error report.
void RefuseIrregularFiles() {
  bool refused = false;
  for (std::string_view path : {bbs::kAreaFilePath, bbs::kEchoFilePath, bbs::kUserFilePath, bbs::kRunRecordPath}) {
    const bbs::DataPath name = bbs::DataFilePath(BaseDir.View(), path);
    dos::SysFileFacts facts{};
    const dos::DosError e = dos::FileStat(name.View(), &facts);
    if (e != dos::DosError::None) EndRun(dos::FailureOf(e, "examining", name.View()));
    if (!facts.exists || facts.regular) continue;
    if (!PlanWanted && !CheckWanted) EndRun(dos::FailureOf(dos::DosError::NotRegularFile, "examining", name.View()));
    dos::PrintText(name.View());
    dos::PrintText(" ");
    PrintLine(dos::ErrorText(dos::DosError::NotRegularFile));
    refused = true;
  }
  if (refused) dos::SysExit(dos::kExitFailed);
}

void StartJournal(bbs::Journal& journal) {
  BaseDir.Clear();
  BaseDir.Append(CharTable[static_cast<std::uint8_t>(kDriveA + dos::CurrentDrive())]);
  BaseDir.Append(":\\");
  journal.base_dir = bbs::DataPath(BaseDir.View());
  journal.record_path = bbs::DataFilePath(BaseDir.View(), bbs::kRunRecordPath);
  journal.Arm();
  // A normal run says first that it is adding areas.
  if (RepairWanted || UndoWanted || CheckWanted || PlanWanted) RefuseIrregularFiles();
}

// arearoll /REPAIR: the repair alone, for a sysop who knows that no other run
// is going where the files have no locks to tell.
[[noreturn]] void RunRepair() {
  bbs::Journal& journal = bbs::RunJournal();
  StartJournal(journal);
  EndOn(bbs::OpenAreaFile(journal));
  TakeRunLock(journal);
  CheckRunRecord(journal, {});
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
// when there is none to take back, exit 1, and with /PLAN when a cut-off
// run would be repaired first, exit 255.
void JudgeLastRun(bbs::Journal& journal, bbs::TakeBack& back) {
  bbs::LastRun last = bbs::LastRun::Judged;
  EndOn(bbs::JudgeLastRun(journal, Record, back, PlanWanted, &last));
  if (last == bbs::LastRun::CutOff) dos::SysExit(dos::kExitFailed);
  if (last == bbs::LastRun::Missing) {
    journal.Commit();
    LetGoOfAreaFile(journal);
    dos::SysExit(dos::kExitWarned);
  }
}

// arearoll /UNDO: takes back the last run, after repairing a cut-off one;
// with /PLAN it only reads, and says what it would take back.
[[noreturn]] void RunUndo() {
  bbs::Journal& journal = bbs::RunJournal();
  StartJournal(journal);
  bbs::TakeBack back;
  if (PlanWanted) {
    JudgeLastRun(journal, back);
    bbs::PrintTakeBack(back);
    PrintLine("/UNDO would take them back.");
    dos::SysExit(dos::kExitDone);
  }
  EndOn(bbs::OpenAreaFile(journal));
  TakeRunLock(journal);
  CheckRunRecord(journal, {});
  // Measured again under the run lock, for the undo on failure.
  dos::DosError e = dos::FileSize(journal.area_file.handle, &journal.area_file.old_size);
  if (e != dos::DosError::None) EndRun(dos::FailureOf(e, "measuring", journal.area_file.name.View()));
  JudgeLastRun(journal, back);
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

// Everything after the commit point: the directory entries and the record
// flushed, the files closed, "Done.". Nothing here undoes the run.
[[noreturn]] void Finish(bbs::Journal& journal, const bbs::AreaRun& areas) {
  Warning warning;
  const std::string_view user_path = journal.user_file.name.View();
  NoteWarning(warning, dos::FileSyncDir(user_path), "flushing the directory of", user_path);
  NoteWarning(warning, dos::FileSyncDir(bbs::kTempFileName), "flushing the directory of", bbs::kTempFileName);
  NoteWarning(warning, MarkRecordDone(journal), "writing", journal.record_path.View());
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
  if (NewWanted || AreaListWanted) PrintAdded(areas);
  const bool missing = PrintMissingIndexFiles(areas, journal);
  if (warning.error != dos::DosError::None) EndRun(warning.failure);
  if (dos::ConsoleWriteFailed() || missing) dos::SysExit(dos::kExitWarned);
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

}  // namespace

void Run(std::string_view commandTail) {
  AnswerInfoOption(commandTail);
  BuildCharTable();
  if (!ParseTail(commandTail)) UsageError();
  if (NewWanted && !bbs::kJudgesDuplicates) {
    PrintLine("/NEW is not in this program: DOS's 64 KB of code have no room for it. arearoll on");
    PrintLine("Linux and arearoll.exe on Windows take it, on the same files.");
    dos::SysExit(dos::kExitFailed);
  }
  if (RepairWanted) RunRepair();
  if (UndoWanted) RunUndo();
  if (CheckWanted) {
    StartJournal(bbs::RunJournal());
    RunCheck(BaseDir.View(), Record);
  }
  if (ListPath.Length() == 0) UsageError();
  dos::FindInfo info{};
  if (dos::FileFind(ListPath.View(), info) == 0) {
    const dos::DosError e = dos::FileFindError();
    // A list that is there but cannot be looked at is no missing list.
    if (e != dos::DosError::FileNotFound && e != dos::DosError::PathNotFound && e != dos::DosError::BadName) {
      EndRun(dos::FailureOf(e, "examining", ListPath.View()));
    }
    UsageError();
  }

  bbs::Journal& journal = bbs::RunJournal();
  StartJournal(journal);
  bbs::ListOptions options;
  options.tags = TagsWanted || AreaListWanted;
  options.area_list = AreaListWanted;
  options.new_only = NewWanted;
  options.judge = NewWanted;
  if (PlanWanted) RunPlan({ListPath.View(), options, BaseDir.View(), &Record});

  // Every check comes before the first write, so that a run that cannot
  // finish changes nothing; a failure after it is undone.
  dos::PrintText(bbs::kAddingAreasMessage);
  RefuseIrregularFiles();
  EndOn(bbs::OpenAreaFile(journal));
  TakeRunLock(journal);
  CheckRunRecord(journal, CrLf.View());
  bbs::AreaRun areas;
  areas.list_path = ListPath.View();
  areas.tags_wanted = options.tags;
  areas.options = options;
  areas.at_line_start = Repaired;
  EndOn(bbs::PrepareAreas(areas, journal));
  if (bbs::kJudgesDuplicates && NewWanted && areas.listed == 0) FinishUnchanged(areas, journal);
  EndOn(bbs::OpenUserFile(journal));
  bbs::UserRun users;
  users.old_areas = areas.old_area_count;
  EndOn(bbs::CheckUserRoom(users, journal, areas.listed));
  EndOn(bbs::PlanIndexFiles(areas, journal));
  NoteTempPath(journal);
  EndOn(bbs::RemoveLeftoverTempFile());

  // The record reaches the disk before anything else is written.
  journal.record_written = true;
  dos::DosError e = journal.WriteRecord(bbs::RunRecord::kInProgress);
  if (e != dos::DosError::None) EndRun(dos::FailureOf(e, "writing", journal.record_path.View()));
  EndOn(bbs::CreateTempFile(journal));

  EndOn(bbs::AddAreas(areas, journal));
  EndOn(bbs::CloseList(areas));
  // The areas are on the disk before USERMSGS can have their width.
  EndOn(bbs::FlushAreas(areas, journal));

  users.new_areas = areas.area_count - areas.old_area_count;
  EndOn(bbs::WidenUsers(users, journal));
  EndOn(bbs::ReplaceUserFile(journal));
  Finish(journal, areas);
}

}  // namespace arearoll
