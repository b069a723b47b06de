// arearoll LISTFILE [/TAGS] /PLAN: what a run would do, with nothing written.
#pragma once

#include <string_view>

#include "bbsdata/arealist.h"
#include "bbsdata/records.h"

namespace arearoll {

struct PlanRequest {
  std::string_view list_path;
  bbs::ListOptions options;
  std::string_view base_dir;  // "C:\"
  bbs::RunRecord* record;     // room for reading the run record
};

// Reads everything that a run reads, writes no file of the BBS, and prints
// what the run would add and every check it makes before its first write
// (bbsdata/checks.h). Exit 0 when a
// run would go through, 1 when it would with warnings, 255 when it would be
// refused.
[[noreturn]] void RunPlan(const PlanRequest& request);

}  // namespace arearoll
