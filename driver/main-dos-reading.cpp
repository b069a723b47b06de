// The entry of the image of /PLAN of a list, started by the image that DOS
// starts, for a tail that asks for it (main-dos-others.cpp).
#include "driver/main-dos.h"
#include "driver/run.h"
#include "platform/dos/sys-dos.h"

extern "C" [[noreturn]] void DosMain(const char* psp_tail, std::uint32_t length) {
  const arearoll::CommandTail& tail = arearoll::ReadDosTail(psp_tail, length);
  dos::DosStartUp();
  arearoll::RunReading(tail);
}
