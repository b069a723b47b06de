// /PLAN in AREAROLL.COM: the plan does not fit the one 64 KB segment beside
// the run, /CHECK and /UNDO, so the DOS build refuses it and points to the
// build that has it.
#include "driver/plan.h"

#include "doslib/console.h"
#include "doslib/sys.h"

namespace arearoll {

void RunPlan(const PlanRequest&) {
  dos::PrintText("/PLAN does not fit in AREAROLL.COM; plan with the host build.\r\n");
  dos::SysExit(dos::kExitFailed);
}

}  // namespace arearoll
