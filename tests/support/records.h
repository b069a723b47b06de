// The bytes that arearoll writes, spelled out for comparison.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bbsdata/records.h"
#include "doslib/bits.h"

namespace test {

// A new area record for the name field's 60 bytes, written out field by field.
inline std::string ExpectedAreaRecord(const std::string& name60) {
  std::string r;
  r += std::string("\x00\x00" "\x00\x00" "\x00\x00" "\x00\x00" "\x00\x00" "\x00\x00", 12);
  r += std::string("\x01\x00" "\x00\x00", 4);  // word 7 is 1, word 8 is 0
  r += std::string("\x04\x01", 2);              // flags 260
  r += "SYSTEM OPERATOR               ";
  r += (name60 + std::string(60, ' ')).substr(0, 60);
  return r;
}

inline std::string ExpectedEchoTag(std::uint16_t area, const std::string& name) {
  std::string r;
  r += static_cast<char>(area & 0xFF);
  r += static_cast<char>(area >> 8);
  r += (name + std::string(30, ' ')).substr(0, 30);
  return r;
}

// Every record of users widened from old to old + added areas: the old
// last-read marks, zero marks, the old area bytes, zero bytes.
inline std::string ExpectedWidened(const std::string& users, int old_areas, int added) {
  std::string out;
  const std::size_t length = static_cast<std::size_t>(5 * old_areas);
  if (length == 0) return out;
  for (std::size_t at = 0; at + length <= users.size(); at += length) {
    out += users.substr(at, static_cast<std::size_t>(4 * old_areas));
    out += std::string(static_cast<std::size_t>(4 * added), '\0');
    out += users.substr(at + static_cast<std::size_t>(4 * old_areas), static_cast<std::size_t>(old_areas));
    out += std::string(static_cast<std::size_t>(added), '\0');
  }
  return out;
}

// A run record's fields, little-endian, and its checksum made valid again
// after they were changed.
inline void PutRecordWord(std::string& record, std::uint16_t at, std::uint16_t value) {
  record[at] = static_cast<char>(value & 0xFF);
  record[at + 1u] = static_cast<char>(value >> 8);
}
inline void PutRecordLong(std::string& record, std::uint16_t at, std::uint32_t value) {
  PutRecordWord(record, at, static_cast<std::uint16_t>(value & 0xFFFF));
  PutRecordWord(record, static_cast<std::uint16_t>(at + 2), static_cast<std::uint16_t>(value >> 16));
}
inline void SealRunRecord(std::string& record) {
  const std::uint32_t crc =
      dos::Crc32(0, std::span(reinterpret_cast<const std::uint8_t*>(record.data()), bbs::RunRecord::kChecksum));
  PutRecordLong(record, bbs::RunRecord::kChecksum, crc);
}

}  // namespace test
