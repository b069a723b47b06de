// The entry of the image that DOS starts, which holds the part of the program
// that is neither a run nor a reading (driver/run.h). A tail for one of those
// parts it hands over to that part's image before doing anything.
#include "driver/main-dos.h"
#include "driver/run.h"
#include "platform/dos/sys-dos.h"

extern "C" [[noreturn]] void DosMain(const char* psp_tail, std::uint32_t length) {
  const arearoll::CommandTail& tail = arearoll::ReadDosTail(psp_tail, length);
  const arearoll::Part part = arearoll::PartOf(tail);
  if (part != arearoll::Part::kOthers) DosHandOver(arearoll::DosImageOf(part));
  dos::DosStartUp();
  arearoll::RunOthers(tail);
}
