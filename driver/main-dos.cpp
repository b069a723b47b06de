// The DOS entry: called by start-dos.S with the command tail copied from the PSP.
#include <cstdint>
#include <string_view>

#include "doslib/console.h"
#include "doslib/file.h"
#include "driver/ending.h"
#include "driver/run.h"
#include "platform/dos/sys-dos.h"

namespace {

// The PSP holds at most 127 bytes of tail; a CR ends it.
constexpr std::uint16_t kTailCapacity = 127;
constexpr char kTailEnd = '\r';

// The tail is copied out of the PSP, where the default DTA overlays it.
char g_tail[kTailCapacity];
// The tail as read; a static rather than a local, for DOS's one small stack.
arearoll::CommandTail g_read;

}  // namespace

void dos::DosLimitBroken() { arearoll::EndRun(dos::FailureOf(dos::DosError::IllegalFunction, "checking a length")); }

extern "C" [[noreturn]] void DosMain(const char* psp_tail, std::uint32_t length) {
  std::uint16_t n = 0;
  while (n < length && n < kTailCapacity && psp_tail[n] != kTailEnd) {
    g_tail[n] = psp_tail[n];
    ++n;
  }

  dos::DosStartUp();

  g_read = arearoll::ParseTail(std::string_view(g_tail, n));
  arearoll::Run(g_read);
}
