// The layouts of the BBS data files. Numbers in files are little-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace bbs {

// The tree that holds the data files, below the root of the current drive.
inline constexpr std::string_view kTreePath = "BBS\\GLOBAL";
// Where the data files lie below the root of the current drive.
inline constexpr std::string_view kAreaFilePath = "BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT";
inline constexpr std::string_view kEchoFilePath = "BBS\\GLOBAL\\SYSTEM\\ECHOS.DAT";
inline constexpr std::string_view kUserFilePath = "BBS\\GLOBAL\\SYSTEM\\USERMSGS";
inline constexpr std::string_view kIndexPrefix = "BBS\\GLOBAL\\INDEXES\\MSGS_";
inline constexpr std::string_view kIndexSuffix = ".IDX";
// The widened user file is built here, in the current directory.
inline constexpr std::string_view kTempFileName = "TEMPFILE.TMP";
// The run record: what the last run did, for repairing it when it was cut
// off, and for taking it back.
inline constexpr std::string_view kRunRecordPath = "BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN";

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

// The run record, AREAROLL.RUN beside the data files: one sector, written
// before a run's first change and marked done once the run is committed.
// Paths in it are DOS paths below the root of the drive, so that every
// platform reads it alike. The checksum is the CRC-32 of the bytes before it.
struct RunRecord {
  static constexpr std::uint16_t kMagic = 0;  // "ARUN"
  static constexpr std::uint16_t kMagicSize = 4;
  static constexpr std::uint16_t kVersion = 4;
  static constexpr std::uint16_t kState = 6;
  static constexpr std::uint16_t kKind = 8;
  static constexpr std::uint16_t kFlags = 10;
  static constexpr std::uint16_t kAreaFileSize = 12;  // MSGBASES.DAT before the run
  static constexpr std::uint16_t kEchoFileSize = 16;  // ECHOS.DAT before the run
  static constexpr std::uint16_t kUserFileSize = 20;  // USERMSGS before the run
  static constexpr std::uint16_t kOldAreas = 24;      // whole area records before
  static constexpr std::uint16_t kNewAreas = 26;      // areas the run adds
  static constexpr std::uint16_t kUsers = 28;         // whole user records before
  static constexpr std::uint16_t kAreaCrc = 32;       // CRC-32 of the new area records
  static constexpr std::uint16_t kTagCrc = 36;        // CRC-32 of the new echo tags
  static constexpr std::uint16_t kSavedSize = 40;     // bytes of a partial area record
  static constexpr std::uint16_t kSavedBytes = 42;    // ... that the first new one covers
  static constexpr std::uint16_t kIndexMap = 150;     // bit n: the run makes MSGS_n.IDX
  static constexpr std::uint16_t kIndexMapSize = 125;
  static constexpr std::uint16_t kTempPathSize = 276;
  static constexpr std::uint16_t kTempPath = 278;     // "\DIR\TEMPFILE.TMP"
  static constexpr std::uint16_t kTempPathRoom = 222;
  // Only in the record of an /UNDO: USERMSGS as the undo found it.
  static constexpr std::uint16_t kUndoUserSize = 500;
  static constexpr std::uint16_t kUndoUsers = 504;
  static constexpr std::uint16_t kChecksum = 508;
  static constexpr std::uint16_t kBytes = 512;

  static constexpr std::string_view kMagicText = "ARUN";
  static constexpr std::uint16_t kCurrentVersion = 1;
  // States.
  static constexpr std::uint16_t kInProgress = 1;
  static constexpr std::uint16_t kDone = 2;
  // Kinds of run.
  static constexpr std::uint16_t kAddAreas = 1;
  // /UNDO taking back the done run of the record. Its record is that run's
  // done record with this kind, in progress, and kUndoUserSize and
  // kUndoUsers filled in, and kTempPath naming the undo's own TEMPFILE.TMP,
  // so that a cut-off undo can be rolled back to the done record (whose
  // TEMPFILE.TMP, long gone, no one needs any more). The version stays 1:
  // the fields of the first kind keep their places, and a reader that does
  // not know this kind refuses its record.
  static constexpr std::uint16_t kUndoRun = 2;
  // Flags: the files that the run made.
  static constexpr std::uint16_t kMadeAreaFile = 1u << 0;
  static constexpr std::uint16_t kMadeEchoFile = 1u << 1;
  static constexpr std::uint16_t kMadeUserFile = 1u << 2;
  static constexpr std::uint16_t kTagsWanted = 1u << 3;
  // The tags are an area list's own (/NA), not made of the area names.
  static constexpr std::uint16_t kTagsListed = 1u << 4;

  std::uint8_t bytes[kBytes];
};

// Little-endian fields, and fixed-length text fields filled with spaces.
inline void PutWord(std::span<std::uint8_t> rec, std::uint16_t offset, std::uint16_t value) {
  rec[offset] = static_cast<std::uint8_t>(value & 0xFFu);
  rec[offset + 1u] = static_cast<std::uint8_t>(value >> 8u);
}
inline void PutLong(std::span<std::uint8_t> rec, std::uint16_t offset, std::uint32_t value) {
  PutWord(rec, offset, static_cast<std::uint16_t>(value & 0xFFFFu));
  PutWord(rec, static_cast<std::uint16_t>(offset + 2u), static_cast<std::uint16_t>(value >> 16u));
}
inline std::uint16_t GetWord(std::span<const std::uint8_t> rec, std::uint16_t offset) {
  return static_cast<std::uint16_t>(rec[offset] | (rec[offset + 1u] << 8u));
}
inline std::uint32_t GetLong(std::span<const std::uint8_t> rec, std::uint16_t offset) {
  return GetWord(rec, offset) | (static_cast<std::uint32_t>(GetWord(rec, static_cast<std::uint16_t>(offset + 2u))) << 16u);
}
inline void PutText(std::span<std::uint8_t> rec, std::uint16_t offset, std::uint16_t size,
                    std::string_view text) {
  for (std::uint16_t i = 0; i < size; ++i) {
    rec[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{' '};
  }
}

}  // namespace bbs
