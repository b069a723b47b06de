#include "doslib/bits.h"

namespace dos {

void SetBit(std::uint16_t& word, std::int16_t n) {
  if (n < 1 || n > 16) return;
  word = static_cast<std::uint16_t>(word | (1u << (n - 1)));
}

std::uint16_t CharPos(std::string_view text, std::uint8_t b) {
  return CharPosFrom(0, text, b);
}

std::uint16_t CharPosFrom(std::uint16_t start, std::string_view text, std::uint8_t b) {
  for (std::size_t i = start; i < text.size(); ++i) {
    if (static_cast<std::uint8_t>(text[i]) == b) return static_cast<std::uint16_t>(i + 1);
  }
  return 0;
}

std::int16_t CharAt(std::string_view text, std::uint16_t pos) {
  if (pos < 1 || pos > text.size()) return -1;
  return static_cast<std::uint8_t>(text[pos - 1u]);
}

}  // namespace dos
