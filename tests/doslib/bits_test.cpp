#include "doslib/bits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace {

using namespace std::string_view_literals;

TEST(SetBit, NumbersBitsFromOne) {
  std::uint16_t word = 0;
  dos::SetBit(word, 3);
  dos::SetBit(word, 9);
  EXPECT_EQ(word, 260);
  dos::SetBit(word, 16);
  EXPECT_EQ(word, 0x8104);
  for (std::int16_t outside : {0, -1, 17}) {
    dos::SetBit(word, outside);
    EXPECT_EQ(word, 0x8104) << outside;
  }
}

struct PosCase {
  std::string_view text;
  std::uint16_t start;
  std::uint16_t expected;
};

TEST(CharPosFrom, FindsTheFirstByteAfterStart) {
  const PosCase cases[] = {
      {"AB\rCD\r\n"sv, 0, 3},
      {"AB\rCD\r\n"sv, 3, 6},
      {"AB\rCD\r\n"sv, 6, 0},
      {"AB\rCD\r\n"sv, 7, 0},   // start equal to the length
      {"AB\rCD\r\n"sv, 60000, 0},
      {""sv, 0, 0},
      {"ABC"sv, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos::CharPosFrom(c.start, c.text, 13), c.expected) << c.start;
  }
  EXPECT_EQ(dos::CharPos("AB\r\n"sv, 13), 3);
  EXPECT_EQ(dos::CharPos(""sv, 13), 0);
}

// The check values of the CRC-32 of zip and Ethernet (reflected 0xEDB88320):
// the run record's checksum must be that one, or a record written by one
// build fails in another.
TEST(Crc32, GivesTheCheckValues) {
  const auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  EXPECT_EQ(dos::Crc32(0, bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(dos::Crc32(0, bytes("")), 0u);
  EXPECT_EQ(dos::Crc32(0, bytes("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
  // Piece by piece, following on.
  EXPECT_EQ(dos::Crc32(dos::Crc32(0, bytes("1234")), bytes("56789")), 0xCBF43926u);
}

TEST(CharacterHelpers, FoldOnlyAToZAndTrimOnlySpaces) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char expected = b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c;
    EXPECT_EQ(dos::UpperCase(c), expected) << b;
  }
  EXPECT_TRUE(dos::SameIgnoringCase("C:\\New.Lst", "c:\\NEW.LST"));
  EXPECT_TRUE(dos::SameIgnoringCase("", ""));
  EXPECT_FALSE(dos::SameIgnoringCase("NEW.LST", "NEW.LS"));
  EXPECT_FALSE(dos::SameIgnoringCase("NEW.LS", "NEW.LST"));
  EXPECT_FALSE(dos::SameIgnoringCase("@", "`"));
  EXPECT_FALSE(dos::SameIgnoringCase("\x84", "\x8E"));  // CP437 a and A with diaeresis
  EXPECT_EQ(dos::TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(dos::TrimSpaces("\ta b\t"), "\ta b\t");
  EXPECT_EQ(dos::TrimSpaces("   "), "");
  EXPECT_EQ(dos::TrimSpaces(""), "");
}

}  // namespace
