#include "doslib/console.h"

#include "doslib/fixedtext.h"
#include "doslib/sys.h"

namespace dos {

namespace {

FailHook g_fail_hook = nullptr;
bool g_failing = false;    // the undo has run, or is running
bool g_reporting = false;  // console errors no longer end the run
std::int32_t g_wait_pauses = -1;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kKeyPrompt = "Hit any key to return to system";
constexpr char kWaitVariable[] = "AREAROLL_WAIT_SECONDS";
// Set to a value that is not empty, it asks for output without colour.
constexpr char kNoColorVariable[] = "NO_COLOR";
constexpr char kEscape = '\x1b';
// More than a day of waiting is no bound at all; larger settings are cut.
constexpr std::int32_t kLongestWaitSeconds = 86400;

std::int32_t ParseSeconds(const char* text) {
  std::int32_t value = 0;
  if (*text == '\0') return -1;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return -1;
    value = value * 10 + (*text - '0');
    if (value > kLongestWaitSeconds) value = kLongestWaitSeconds;
  }
  return value;
}

void WriteText(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    auto chunk = static_cast<std::uint16_t>(left > 0x4000 ? 0x4000 : left);
    DosError e = SysConsoleWrite(bytes, chunk);
    if (e != DosError::None) {
      // Console output is not data: only an error that DOS would have called
      // critical ends the run, and never while the run is already ending.
      if (IsCritical(e) && !g_reporting) RunFail(e, "writing to the console");
      return;
    }
    bytes += chunk;
    left -= chunk;
  }
}

bool ColourUnwanted() {
  char value[2];
  return SysGetEnv(kNoColorVariable, value, sizeof value) && value[0] != '\0';
}

// The length of the colour sequence ("\e[0;32m") at the start of text; 0
// when text does not start with one.
std::size_t ColourSequenceLength(std::string_view text) {
  if (text.size() < 3 || text[0] != kEscape || text[1] != '[') return 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (text[i] == 'm') return i + 1;
    if ((text[i] < '0' || text[i] > '9') && text[i] != ';') return 0;
  }
  return 0;
}

}  // namespace

void PrintText(std::string_view text) {
  if (text.find(kEscape) == std::string_view::npos || !ColourUnwanted()) {
    WriteText(text);
    return;
  }
  while (!text.empty()) {
    std::size_t escape = text.find(kEscape, 1);
    std::size_t skip = ColourSequenceLength(text);
    if (skip == 0) {
      std::string_view plain = text.substr(0, escape);
      WriteText(plain);
      skip = plain.size();
    }
    text.remove_prefix(skip);
  }
}

void TickDelay(std::int16_t n) {
  std::uint16_t last = 0;
  std::int32_t seen = 0;
  while (seen < static_cast<std::int32_t>(n) + 1) {
    std::uint16_t now = SysTicks();
    if (now != last) {
      ++seen;
      last = now;
    } else {
      SysIdle();
    }
  }
}

void RetryPause() { TickDelay(kRetryPauseTicks); }

std::int32_t WaitBoundPauses() {
  if (g_wait_pauses < 0) {
    char text[16];
    std::int32_t seconds = -1;
    if (SysGetEnv(kWaitVariable, text, sizeof text)) seconds = ParseSeconds(text);
    g_wait_pauses = seconds < 0 ? kDefaultWaitSeconds : seconds;
  }
  return g_wait_pauses;
}

void SetFailHook(FailHook hook) {
  g_fail_hook = hook;
  g_failing = false;
}

void RunFail(DosError error, std::string_view step, std::string_view file) {
  if (!g_failing) {
    g_failing = true;
    if (g_fail_hook != nullptr) g_fail_hook();
  }
  g_reporting = true;
  PrintText(kLineEnd);
  PrintText(ErrorText(error));
  PrintText(" in ");
  PrintText(step);
  if (!file.empty()) {
    PrintText(" ");
    PrintText(file);
  }
  PrintText(kLineEnd);
  if (SysConsoleInteractive()) {
    PrintText(kLineEnd);
    PrintText(kKeyPrompt);
    SysReadKey();
    PrintText(kLineEnd);
  }
  SysExit(255);
}

}  // namespace dos
