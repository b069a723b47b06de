#include "doslib/progress.h"

#include <string_view>

#include "doslib/console.h"
#include "platform/sys.h"

namespace dos {

namespace {

constexpr std::int32_t kWhole = 100;
// The field " nnn%" (a space, three places and the sign), and what moves
// back over it and blanks it.
constexpr std::uint16_t kFieldWidth = 5;
constexpr std::string_view kBack = "\b\b\b\b\b";
constexpr std::string_view kErase = "\b\b\b\b\b     \b\b\b\b\b";
static_assert(kBack.size() == kFieldWidth && kErase.size() == 3 * kFieldWidth);

std::int32_t g_total = 0;  // 0 while nothing is shown
std::int32_t g_percent = 0;
std::uint16_t g_shown_at = 0;

void Show(std::int32_t percent) {
  char field[kFieldWidth] = {' ', ' ', ' ', '0', '%'};
  for (std::int32_t n = percent, place = 3; n > 0; n /= 10, --place) {
    field[place] = static_cast<char>('0' + n % 10);
  }
  PrintText(std::string_view(field, kFieldWidth));
  g_percent = percent;
  g_shown_at = SysTicks();
}

}  // namespace

void ProgressStart(std::int32_t total) {
  g_total = 0;
  if (total <= kProgressMinBytes || !SysConsoleInteractive()) return;
  g_total = total;
  Show(0);
}

void ProgressUpdate(std::int32_t done) {
  if (g_total == 0) return;
  // In 32 bits on every platform: the total is more than a megabyte, so a
  // hundredth of it is never 0.
  std::int32_t percent = done / (g_total / kWhole);
  if (percent > kWhole) percent = kWhole;
  if (percent == g_percent) return;
  if (static_cast<std::uint16_t>(SysTicks() - g_shown_at) < kProgressTicks) return;
  PrintText(kBack);
  Show(percent);
}

void ProgressEnd() {
  if (g_total == 0) return;
  g_total = 0;
  PrintText(kErase);
}

}  // namespace dos
