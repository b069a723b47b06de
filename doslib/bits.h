// Bit and character helpers. Positions in strings count from 1.
#pragma once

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

}  // namespace dos
