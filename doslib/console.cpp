/*
 * Writes text, numbers and escaped data to the console and holds the state that decides how a
 * failed write counts. The print functions end in WriteText, which notes failures in flags instead
 * of returning them, so callers learn of one only through ConsoleWriteFailed or TakeConsoleError.
 * StartReport and SetRunCommitted each stop further errors from being stored, while one stored
 * earlier stays until taken. Notices bypass WriteText and its flags.
 */
#include "doslib/console.h"

#include "doslib/fixedtext.h"
#include "platform/colour.h"
#include "platform/sys.h"

namespace dos {

namespace {

bool g_reporting = false;  // console errors no longer end the run
bool g_committed = false;  // the run's work is done
bool g_console_failed = false;
// The first critical error not yet taken; later ones do not replace it.
DosError g_console_error = DosError::None;
// A view, not a copy: the text given to SetRunCommitted must outlive its last reader.
std::string_view g_committed_note;
// Stays -1 until WaitBoundPauses has settled the bound; 0 is a valid bound.
std::int32_t g_wait_pauses = -1;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kCommittedNote =
    "The run is complete: its areas were added and USERMSGS was widened.";

// The lines that follow the first line of the error report.
constexpr std::uint16_t kReportRoom = 512;
FixedText<kReportRoom> g_report_lines;
// The longest notice line.
constexpr std::uint16_t kNoticeRoom = 320;
constexpr char kWaitVariable[] = "AREAROLL_WAIT_SECONDS";
// Set to a value that is not empty, it asks for output without colour.
constexpr char kNoColorVariable[] = "NO_COLOR";
// More than a day of waiting is no bound at all; larger settings are cut.
constexpr std::int32_t kLongestWaitSeconds = 86400;

// Gives -1 for empty text or any character but a digit, so a sign or a space refuses the whole
// setting.
std::int32_t ParseSeconds(const char* text) {
  std::int32_t value = 0;
  if (*text == '\0') return -1;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return -1;
    value = value * 10 + (*text - '0');
    // Cutting inside the loop keeps the next step at 864009 or less, so a long row of digits
    // cannot overflow.
    if (value > kLongestWaitSeconds) value = kLongestWaitSeconds;
  }
  return value;
}

void WriteText(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    // The length goes out in 16 bits, so 40000 bytes are written as 16384, 16384 and 7232.
    auto chunk = static_cast<std::uint16_t>(left > 0x4000 ? 0x4000 : left);
    DosError e = SysConsoleWrite(bytes, chunk);
    if (e != DosError::None) {
      g_console_failed = true;
      // Console output is not data: only an error that DOS would have called
      // critical ends the run, and never once it is done or already ending.
      if (IsCritical(e) && !g_reporting && !g_committed && g_console_error == DosError::None) {
        g_console_error = e;
      }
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

}  // namespace

void PrintText(std::string_view text) {
  std::size_t from = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t skip = ColourSequenceLength(text, at);
    if (skip != 0 && ColourUnwanted()) {
      // The bytes since from are still unwritten. With "a\e[0;32mb" this writes "a" and moves from
      // to 8, past the 7 bytes of the sequence; "b" goes out after the loop.
      WriteText(std::string_view(text.data() + from, at - from));
      from = at + skip;
    }
    at += skip != 0 ? skip : 1;
  }
  WriteText(std::string_view(text.data() + from, text.size() - from));
}

void PrintText(const char* text) {
  if (text != nullptr) PrintText(std::string_view(text));
}

std::uint16_t ShownByte(std::uint8_t byte, char out[4]) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  constexpr std::uint8_t kLastPrintable = 0x7E;
  if (byte >= ' ' && byte <= kLastPrintable) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kHex[byte >> 4];
  out[3] = kHex[byte & 0xF];
  return 4;
}

void PrintShown(std::string_view text) {
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    char shown[4];
    const std::uint16_t length = ShownByte(static_cast<std::uint8_t>(text[at]), shown);
    // Length 1 means the byte is shown as it is, so it joins the pending stretch. An escape byte
    // becomes \x1B, so data cannot set colours.
    if (length == 1) continue;
    PrintText(text.substr(from, at - from));
    PrintText(std::string_view(shown, length));
    from = at + 1;
  }
  PrintText(text.substr(from));
}

void PrintNumber(std::string_view before, std::int32_t n, std::string_view after) {
  FixedText<12> digits;
  AppendDecimal(digits, n);
  PrintText(before);
  PrintText(digits.View());
  PrintText(after);
}

void PrintCount(std::string_view before, std::int32_t n, Noun noun, std::string_view after) {
  PrintNumber(before, n, n == 1 ? noun.one : noun.many);
  PrintText(after);
}

bool ConsoleWriteFailed() { return g_console_failed; }

void PrintNotice(std::string_view a, std::string_view b, std::string_view c) {
  FixedText<kNoticeRoom> line;
  for (std::string_view piece : {a, b, c}) {
    // Room for the line end is held back, so long pieces are cut but the line still ends: after
    // 300 bytes, 18 remain.
    std::size_t room = kNoticeRoom - kLineEnd.size() - line.Length();
    line.Append(piece.substr(0, piece.size() < room ? piece.size() : room));
  }
  line.Append(kLineEnd);
  SysNotice(reinterpret_cast<const std::uint8_t*>(line.CStr()), line.Length());
}

void AddReportLine(std::string_view a, std::string_view b, std::string_view c) {
  // A line goes in whole or not at all; a shorter one may still fit later.
  if (a.size() + b.size() + c.size() + kLineEnd.size() >
      static_cast<std::size_t>(kReportRoom - g_report_lines.Length())) {
    return;
  }
  for (std::string_view piece : {a, b, c, kLineEnd}) g_report_lines.Append(piece);
}

std::string_view ReportLines() { return g_report_lines.View(); }

DosError TakeConsoleError() {
  const DosError e = g_console_error;
  g_console_error = DosError::None;
  return e;
}

void StartReport() { g_reporting = true; }

bool RunCommitted() { return g_committed; }

std::string_view CommittedNote() { return g_committed_note; }

void SetRunCommitted(std::string_view note) {
  g_committed = true;
  g_committed_note = note.empty() ? kCommittedNote : note;
}

void TickDelay(std::int16_t n) {
  std::uint16_t last = 0;
  std::int32_t seen = 0;
  // Widened before adding, so 32767 does not overflow; a negative n returns at once.
  while (seen < static_cast<std::int32_t>(n) + 1) {
    std::uint16_t now = SysTicks();
    // Any change counts as one, so a wrap to 0 does no harm and a jump of several ticks still
    // counts once.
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
    // Unset or malformed settings fall back to the default, while 0 is kept and means no pauses.
    g_wait_pauses = seconds < 0 ? kDefaultWaitSeconds : seconds;
  }
  return g_wait_pauses;
}

}  // namespace dos
