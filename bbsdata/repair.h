// Repairing a run that was cut off (killed, a power cut, a reset, a crash)
// before its run record said "done".
//
// Which files exist and what the record says tell how far the run got.
// Once TEMPFILE.TMP had taken USERMSGS's name the run was committed: the
// repair completes it (it removes an old USERMSGS that DOS kept aside) and
// marks the record done. Before that it is rolled back through the record's
// journal, but only when nothing has changed since: every byte past the old
// ends of MSGBASES.DAT and ECHOS.DAT must still be what that run wrote, and
// every index file it made must still be empty. Otherwise the repair refuses
// and changes nothing; the BBS has moved on, and the sysop decides.
//
// A cut-off /UNDO is judged the same way. It had committed once TEMPFILE.TMP
// had USERMSGS's name: USERMSGS is then narrower than the undo found it, and
// the repair finishes cutting back the areas. Before that only TEMPFILE.TMP
// was written: it is removed, and the done record of the run that the undo
// was taking back is put back.
#pragma once

#include <cstdint>
#include <string_view>

#include "bbsdata/records.h"
#include "platform/failure.h"

namespace bbs {

struct RepairResult {
  bool undo = false;       // the cut-off run was an /UNDO
  bool completed = false;  // committed before it was cut off
  std::int32_t areas = 0;  // the areas it added, or that were taken back
};

// Repairs the cut-off run of record, on the drive of base_dir, into *result.
// The failure when it must refuse, or when a step of the repair fails; the
// record then stays, for the next run.
[[nodiscard]] dos::Failure RepairCutOffRun(const RunRecord& record, std::string_view base_dir, RepairResult* result);

// What RepairCutOffRun would do, with nothing changed: *refused when it
// would refuse. For a plan. The failure when a file cannot be judged.
[[nodiscard]] dos::Failure JudgeCutOffRun(const RunRecord& record, std::string_view base_dir, bool* refused,
                                          RepairResult* result);

// The line that tells the operator what a repair did, without its line end.
void PrintRepairLine(const RepairResult& result);

}  // namespace bbs
