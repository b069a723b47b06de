#include "doslib/progress.h"

#include "doslib/console.h"
#include "doslib/fixedtext.h"
#include "doslib/sys.h"

namespace dos {

namespace {

constexpr std::int32_t kWhole = 100;
// " nnn%": a space, three places and the sign.
constexpr std::uint16_t kFieldWidth = 5;
constexpr char kBackspace = '\b';

std::int32_t g_total = 0;  // 0 while nothing is shown
std::int32_t g_percent = 0;
std::uint16_t g_shown_at = 0;

// Writes the field for percent over the one shown before, if any.
void Show(std::int32_t percent, bool over) {
  FixedText<2 * kFieldWidth> field;
  for (std::uint16_t i = 0; over && i < kFieldWidth; ++i) field.Append(kBackspace);
  field.Append(' ');
  if (percent < kWhole) field.Append(' ');
  if (percent < 10) field.Append(' ');
  AppendDecimal(field, percent);
  field.Append('%');
  PrintText(field.View());
  g_percent = percent;
  g_shown_at = SysTicks();
}

}  // namespace

void ProgressStart(std::int32_t total) {
  g_total = 0;
  if (total <= kProgressMinBytes || !SysConsoleInteractive()) return;
  g_total = total;
  Show(0, false);
}

void ProgressUpdate(std::int32_t done) {
  if (g_total == 0) return;
  // In 32 bits on every platform: the total is more than a megabyte, so a
  // hundredth of it is never 0.
  std::int32_t percent = done / (g_total / kWhole);
  if (percent > kWhole) percent = kWhole;
  if (percent == g_percent) return;
  if (static_cast<std::uint16_t>(SysTicks() - g_shown_at) < kProgressTicks) return;
  Show(percent, true);
}

void ProgressEnd() {
  if (g_total == 0) return;
  g_total = 0;
  FixedText<3 * kFieldWidth> erase;
  for (std::uint16_t i = 0; i < kFieldWidth; ++i) erase.Append(kBackspace);
  for (std::uint16_t i = 0; i < kFieldWidth; ++i) erase.Append(' ');
  for (std::uint16_t i = 0; i < kFieldWidth; ++i) erase.Append(kBackspace);
  PrintText(erase.View());
}

}  // namespace dos
