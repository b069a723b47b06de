/*
 * Stateless helpers for bits, byte positions and checksums; a running CRC lives only in the
 * caller's hands, between one result and the next argument.
 */
#include "doslib/bits.h"

#include <array>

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

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> data) {
  // A table of sixteen entries, four bits at a time: small enough for DOS.
  constexpr std::uint32_t kPolynomial = 0xEDB88320u;
  constexpr auto kTable = [] {
    std::array<std::uint32_t, 16> table{};
    for (std::uint32_t i = 0; i < table.size(); ++i) {
      std::uint32_t c = i;
      // Entry 1 becomes 0xEDB88320 on its first step, then three plain shifts leave 0x1DB71064.
      for (int bit = 0; bit < 4; ++bit) c = (c & 1u) != 0 ? (c >> 1u) ^ kPolynomial : c >> 1u;
      table[i] = c;
    }
    return table;
  }();
  // Undoes the inversion that ended the previous piece; a first crc of 0 becomes all ones.
  crc = ~crc;
  for (std::uint8_t b : data) {
    crc ^= b;
    // The low four bits go first; this shift brings the high four down for the next line.
    crc = (crc >> 4u) ^ kTable[crc & 0x0Fu];
    crc = (crc >> 4u) ^ kTable[crc & 0x0Fu];
  }
  return ~crc;
}

}  // namespace dos
