// arearoll /CHECK: whether the area, echo-tag, user and index files of the
// BBS agree with each other, read without changing anything.
#pragma once

#include <string_view>

#include "bbsdata/records.h"

namespace arearoll {

// Checks the BBS below base_dir ("C:\") and prints a short table; record
// is room for reading the run record. Beside the record of a cut-off run
// that the repair would take, the files are judged as the repair would leave
// them. Exit 0 when all agree, 1 for warnings only (missing index files, a
// partial record, areas tagged twice, areas of one name or echo tag,
// leftovers, a cut-off run that the repair puts right, a run going on), 255
// for damage (USERMSGS's width or an echo tag disagreeing with the areas,
// more areas than the system holds) and where the drive has no BBS\GLOBAL
// directory.
[[noreturn]] void RunCheck(std::string_view base_dir, bbs::RunRecord& record);

}  // namespace arearoll
