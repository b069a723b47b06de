// Bit and character helpers. Positions in strings count from 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dos {

// Sets bit n (1 for the value 1, 16 for 0x8000) of word. Other n do nothing.
void SetBit(std::uint16_t& word, std::int16_t n);

// The CRC-32 (the one of zip and Ethernet) of data following on from crc,
// the CRC of the bytes before; 0 for the first piece.
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> data);

// The position of the first byte b in text, 0 when there is none.
std::uint16_t CharPos(std::string_view text, std::uint8_t b);
// The position of the first byte b after the first start bytes of text; 0 when
// there is none or start is not below the length (start taken unsigned).
std::uint16_t CharPosFrom(std::uint16_t start, std::string_view text, std::uint8_t b);

// The letter c in capitals; only a to z change, as DOS folds names and options,
// and every other byte (CP437's accented letters too) stays as it is.
constexpr char UpperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether a and b are the same text but for the case of a to z.
constexpr bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperCase(a[i]) != UpperCase(b[i])) return false;
  }
  return true;
}

// text without the spaces (byte 32 only; a tab is no space) before and after.
constexpr std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace dos
