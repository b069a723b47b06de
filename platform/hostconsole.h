// What the host and Windows backends make of the bytes that DOS writes to its
// console. A log or a pipe gets no colour sequences, and on the host lines
// end with LF alone; a terminal shows the colours, and is reset to its own
// colour when the program ends. AREAROLL_CONSOLE=dos asks for DOS's bytes as
// they are, wherever the output goes: for a comparison with AREAROLL.COM.
#pragma once

#include <string>
#include <string_view>

namespace dos {

// Ends the colour that a message switched on.
inline constexpr std::string_view kColourReset = "\x1b[0m";

// Whether AREAROLL_CONSOLE is set to "dos" (in any case).
bool DosConsoleBytesAsked();

// How standard output shows the bytes.
struct HostConsole {
  bool colour = false;        // keep the colour sequences (a terminal)
  bool lf_line_ends = false;  // CR LF becomes LF
};

// bytes as console shows them. A CR is dropped only where an LF follows it in
// bytes; a CR alone stays. *coloured is set when a colour sequence was kept.
std::string HostConsoleBytes(std::string_view bytes, HostConsole console, bool* coloured);

}  // namespace dos
