// The colour sequences that the program's messages hold, as an ANSI console
// reads them: ESC, '[', digits and ';', then 'm'.
#pragma once

#include <cstddef>
#include <string_view>

namespace dos {

inline constexpr char kEscape = '\x1b';

// The length of the colour sequence ("\e[0;32m") at text[at]; 0 when none
// starts there.
constexpr std::size_t ColourSequenceLength(std::string_view text, std::size_t at) {
  if (text[at] != kEscape || at + 1 >= text.size() || text[at + 1] != '[') return 0;
  for (std::size_t i = at + 2; i < text.size(); ++i) {
    if (text[i] == 'm') return i + 1 - at;
    if ((text[i] < '0' || text[i] > '9') && text[i] != ';') return 0;
  }
  return 0;
}

}  // namespace dos
