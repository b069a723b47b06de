/*
 * Filters console output in one pass, keeping or dropping colour sequences and turning CR LF into
 * LF as HostConsole asks; a separate check reads the environment variable.
 */
#include "platform/hostconsole.h"

#include "platform/colour.h"
#include "platform/sys.h"

namespace dos {

namespace {

constexpr char kConsoleVariable[] = "AREAROLL_CONSOLE";
constexpr std::string_view kDosConsole = "dos";

}  // namespace

bool DosConsoleBytesAsked() {
  char value[8];
  if (!SysGetEnv(kConsoleVariable, value, sizeof value)) return false;
  const std::string_view given(value);
  // Equal lengths keep the index into kDosConsole below in range.
  if (given.size() != kDosConsole.size()) return false;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const char c = given[i] >= 'A' && given[i] <= 'Z' ? static_cast<char>(given[i] - 'A' + 'a') : given[i];
    if (c != kDosConsole[i]) return false;
  }
  return true;
}

std::string HostConsoleBytes(std::string_view bytes, HostConsole console, bool* coloured) {
  std::string shown;
  shown.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t sequence = ColourSequenceLength(bytes, at);
    if (sequence != 0) {
      // *coloured is only ever set, not cleared, so the caller must initialise it.
      if (console.colour) {
        shown.append(bytes.substr(at, sequence));
        *coloured = true;
      }
      at += sequence;
      continue;
    }
    // Looks ahead within bytes only: a CR that ends one call is kept, even if the next call starts
    // with LF.
    const bool cr_before_lf = bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n';
    if (!(cr_before_lf && console.lf_line_ends)) shown += bytes[at];
    ++at;
  }
  return shown;
}

}  // namespace dos
