// Taking back the last run: arearoll /UNDO.
//
// A finished run leaves its run record marked done: the old sizes of the
// area and echo files, the bytes of a partial area record that it covered,
// the index files that it made, its areas and the CRCs of what it wrote.
// /UNDO takes that run back under the run lock, with the same checks before
// its first write and the same undo on failure as a run. It writes its own
// record first (the done record as an undo, in progress), narrows USERMSGS
// into TEMPFILE.TMP, keeping every user's marks for the old areas as they
// are now, puts TEMPFILE.TMP in USERMSGS's place (its commit point), then
// cuts the area and echo files back, removes the empty index files that the
// run made, and last removes the record: a second /UNDO finds nothing to
// take back. It refuses, changing nothing, when the BBS has moved on since
// the run: areas or tags added or changed, messages posted in an index file
// that the run made, or USERMSGS of another width.
#pragma once

#include <cstdint>

#include "bbsdata/journal.h"
#include "bbsdata/records.h"
#include "platform/failure.h"


namespace bbs {

// What taking back the last run does.
struct TakeBack {
  std::int32_t old_areas = 0;
  std::int32_t new_areas = 0;
  std::int32_t tags = 0;
  std::int32_t index_files = 0;  // empty index files of the run to remove
  std::int32_t users = 0;
};

// What the run record tells of a last run to take back.
enum class LastRun : std::uint8_t {
  Judged,   // a done run, which can be taken back
  Missing,  // no run to take back: said so
  Refused,  // planning, a cut-off run whose repair /UNDO would refuse: said so
};

// Reads the run record into record and judges its done run against the files
// as they are, into back and *last. With planning, a cut-off run's record is
// judged as /UNDO repairs it first: the line of that repair, then what it
// leaves to take back, or the refusal of the repair. The failure when the run
// cannot be taken back.
[[nodiscard]] dos::Failure JudgeLastRun(Journal& journal, RunRecord& record, TakeBack& back, bool planning,
                                        LastRun* last);
// The two lines that say what the last run added.
void PrintTakeBack(const TakeBack& back);
// Takes the judged run of record back; the journal holds the run lock,
// USERMSGS open and measured, and the place of TEMPFILE.TMP. record stays as
// it is, for the undo on failure to put back. Says "Done." at the end.
[[nodiscard]] dos::Failure TakeBackLastRun(Journal& journal, RunRecord& record, TakeBack& back);

// After the commit point of an undo, or in completing a cut-off one: cuts
// the area and echo files of the run of taken back, removes the empty index
// files that it made, then the run record, then the data files that it made
// when they are empty. The error of the first step that failed; the record
// then stays.
dos::DosError CutBackTakenRun(Journal& taken);

}  // namespace bbs
