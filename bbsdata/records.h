// The layouts of the BBS data files. Numbers in files are little-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace bbs {

// Where the data files lie below the root of the current drive.
inline constexpr std::string_view kAreaFilePath = "BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT";
inline constexpr std::string_view kEchoFilePath = "BBS\\GLOBAL\\SYSTEM\\ECHOS.DAT";
inline constexpr std::string_view kUserFilePath = "BBS\\GLOBAL\\SYSTEM\\USERMSGS";
inline constexpr std::string_view kIndexPrefix = "BBS\\GLOBAL\\INDEXES\\MSGS_";
inline constexpr std::string_view kIndexSuffix = ".IDX";
// The widened user file is built here, in the current directory.
inline constexpr std::string_view kTempFileName = "TEMPFILE.TMP";

// The most areas the system holds: five bytes each must fit one user record
// of at most 32767 bytes.
inline constexpr std::int32_t kMaxAreas = 6553;

// One message area in MSGBASES.DAT.
struct AreaRecord {
  static constexpr std::uint16_t kWord1 = 0;
  static constexpr std::uint16_t kWord2 = 2;
  static constexpr std::uint16_t kWord3 = 4;
  static constexpr std::uint16_t kWord4 = 6;
  static constexpr std::uint16_t kWord5 = 8;
  static constexpr std::uint16_t kWord6 = 10;
  static constexpr std::uint16_t kWord7 = 12;
  static constexpr std::uint16_t kWord8 = 14;
  static constexpr std::uint16_t kFlags = 16;
  static constexpr std::uint16_t kOperatorName = 18;
  static constexpr std::uint16_t kOperatorNameSize = 30;
  static constexpr std::uint16_t kAreaName = 48;
  static constexpr std::uint16_t kAreaNameSize = 60;
  static constexpr std::uint16_t kBytes = 108;

  // What every new area gets.
  static constexpr std::int16_t kNewWord7 = 1;
  static constexpr std::int16_t kNewFlagBits[] = {3, 9};
  static constexpr std::string_view kNewOperator = "SYSTEM OPERATOR";

  std::uint8_t bytes[kBytes];
};

// One echo tag in ECHOS.DAT.
struct EchoTagRecord {
  static constexpr std::uint16_t kAreaNumber = 0;
  static constexpr std::uint16_t kEchoTag = 2;
  static constexpr std::uint16_t kEchoTagSize = 30;
  static constexpr std::uint16_t kBytes = 32;

  std::uint8_t bytes[kBytes];
};

// One user's record in USERMSGS for a system of n areas: a 4-byte last-read
// mark per area, then one byte per area.
struct UserReadRecord {
  static constexpr std::int32_t kLastReadBytes = 4;
  static constexpr std::int32_t kAreaBytes = 1;
  static constexpr std::int32_t kBytesPerArea = kLastReadBytes + kAreaBytes;
  static constexpr std::int32_t LastReadTableOffset() { return 0; }
  static constexpr std::int32_t AreaByteTableOffset(std::int32_t areas) {
    return kLastReadBytes * areas;
  }
  static constexpr std::int32_t Bytes(std::int32_t areas) { return kBytesPerArea * areas; }
};

// Little-endian fields, and fixed-length text fields filled with spaces.
inline void PutWord(std::span<std::uint8_t> rec, std::uint16_t offset, std::uint16_t value) {
  rec[offset] = static_cast<std::uint8_t>(value & 0xFFu);
  rec[offset + 1u] = static_cast<std::uint8_t>(value >> 8u);
}
inline void PutText(std::span<std::uint8_t> rec, std::uint16_t offset, std::uint16_t size,
                    std::string_view text) {
  for (std::uint16_t i = 0; i < size; ++i) {
    rec[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
  }
}

}  // namespace bbs
