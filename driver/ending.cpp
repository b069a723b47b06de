/*
 * Takes a failure through the undo, the report and the exit code. EndOn, EndOnFinal and
 * ExaminedSize let a caller go on when nothing is wrong and otherwise lead to EndRun, which calls
 * UndoRun before it prints anything, since the undo can add lines to the report. The run's journal
 * and the committed mark are shared with the rest of the program, and the mark decides between
 * undoing with exit 255 and warning with exit 1.
 */
#include "driver/ending.h"

#include "bbsdata/journal.h"
#include "bbsdata/paths.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "platform/sys.h"

namespace arearoll {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kKeyPrompt = "Hit any key to return to system";
constexpr std::string_view kWarning = "Warning: ";
// What a wait given up leaves is said in its report: another node or run
// held on too long, and the sysop may want to know that running again is all
// it takes.
constexpr std::string_view kAsBefore = "Every file is as it was before the run.";

}  // namespace

void UndoRun(const dos::Failure& failure) {
  if (dos::RunCommitted()) return;
  bbs::Journal& journal = bbs::RunJournal();
  // This setting covers the undo alone and is cleared again straight after it.
  dos::FileWaitPastStop(true);
  const bool whole = journal.Undo();
  dos::FileWaitPastStop(false);
  const dos::DosError e = failure.Error();
  // Both tests are needed: the sentence would be false if a step failed or the journal kept some
  // change.
  if (whole && !journal.kept_changes && (e == dos::DosError::WaitGivenUp || e == dos::DosError::RunWaitGivenUp)) {
    dos::AddReportLine(kAsBefore);
  }
}

void EndRun(const dos::Failure& failure) {
  UndoRun(failure);
  const bool committed = dos::RunCommitted();
  const dos::DosError error = failure.Error();
  dos::StartReport();
  dos::PrintText(kLineEnd);
  if (committed) dos::PrintText(kWarning);
  if (error == dos::DosError::NotRegularFile && !failure.File().empty()) {
    dos::PrintText(failure.File());
    dos::PrintText(" ");
    dos::PrintText(dos::ErrorText(error));
  } else {
    dos::PrintText(dos::ErrorText(error));
    dos::PrintText(" in ");
    dos::PrintText(failure.Step());
    if (!failure.File().empty()) {
      dos::PrintText(" ");
      dos::PrintText(failure.File());
    }
  }
  dos::PrintText(kLineEnd);
  dos::PrintText(dos::ReportLines());
  if (committed) {
    // Nothing is undone once USERMSGS has its new width: the run is done.
    dos::PrintText(dos::CommittedNote());
    dos::PrintText(kLineEnd);
  }
  const std::string_view detail = failure.Detail();
  if (!detail.empty()) {
    dos::SysNotice(reinterpret_cast<const std::uint8_t*>(detail.data()), static_cast<std::uint16_t>(detail.size()));
  }
  // A committed run leaves here, so it does not ask for a key.
  if (committed) dos::SysExit(dos::kExitWarned);
  if (dos::SysWaitsForKey()) {
    dos::PrintText(kLineEnd);
    dos::PrintText(kKeyPrompt);
    dos::SysReadKey();
    dos::PrintText(kLineEnd);
  }
  dos::SysExit(dos::kExitFailed);
}

void EndOn(const dos::Failure& failure) {
  // EndRun does not return, so a failure passed in is reported ahead of a pending console error.
  if (failure) EndRun(failure);
  const dos::DosError e = dos::TakeConsoleError();
  if (e != dos::DosError::None) EndRun(dos::FailureOf(e, "writing to the console"));
}

dos::DosError EndOnFinal(dos::DosError e) {
  EndOn(dos::FinalFailure(e));
  return e;
}

std::int64_t ExaminedSize(std::string_view name) {
  // The -1 stands unless SizeOf sets a size, so an empty file (0) differs from none.
  std::int64_t size = -1;
  EndOn(bbs::SizeOf(name, &size));
  return size;
}

}  // namespace arearoll
