// What the two DOS entries share: the command tail, and the end of a run on
// a broken length check.
#include "driver/main-dos.h"

#include <string_view>

#include "doslib/file.h"
#include "driver/ending.h"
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

namespace arearoll {

const CommandTail& ReadDosTail(const char* psp_tail, std::uint32_t length) {
  std::uint16_t n = 0;
  while (n < length && n < kTailCapacity && psp_tail[n] != kTailEnd) {
    g_tail[n] = psp_tail[n];
    ++n;
  }
  g_read = ParseTail(std::string_view(g_tail, n));
  return g_read;
}

}  // namespace arearoll
