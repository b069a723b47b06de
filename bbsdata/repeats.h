// The records of a file whose text in a field an earlier record has already:
// /CHECK's areas of one name, and of one echo tag.
//
// Texts are compared as a list's lines are compared with them (FieldText,
// ASCII case ignored). The texts seen are held by hash in a table that the
// caller lends, which on DOS holds few of them: the file is read once for
// each share of the hashes that the table can hold, in blocks, so that the
// time grows with the file's size times its records over the table's room,
// not with the square of its records. A text found in the table is confirmed
// by reading the earlier record's field again.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/failure.h"
#include "platform/sys.h"

namespace bbs {

// A text field of the records of a file, judged from the first record.
struct TextField {
  std::string_view path;
  std::int32_t count = 0;    // the records read; those past 2 GB are not
  std::uint16_t bytes = 0;   // a record's size, kMostRecordBytes at most
  std::uint16_t offset = 0;  // the field's place in the record
  std::uint16_t size = 0;    // and its size
  // Where keys is not 0, only the first record of each key is judged: the
  // word at key_offset, from 1 to keys (an echo tag's area).
  std::uint16_t key_offset = 0;
  std::int32_t keys = 0;
};

inline constexpr std::uint16_t kMostRecordBytes = 256;
inline constexpr std::int32_t kMostKeys = 8192;

// A record whose text the record first has too, the earliest of those that
// have it (indexes from 0), with both records' bytes (good until the next
// call).
struct Repeat {
  std::int32_t index = 0;
  std::int32_t first = 0;
  std::span<const std::uint8_t> record;
  std::span<const std::uint8_t> first_record;
};

// Hands out each record of field that repeats an earlier one once, in no set
// order. block holds the records read at once (one at least), table the
// texts seen (8 bytes each, 2 at least); both are the reader's while it
// lives. One reader at a time: they share the keys seen.
class RepeatReader {
 public:
  RepeatReader(const TextField& field, std::span<std::uint8_t> block, std::span<std::uint8_t> table);
  ~RepeatReader();
  RepeatReader(const RepeatReader&) = delete;
  RepeatReader& operator=(const RepeatReader&) = delete;

  // The next repeat; false once there is none left, or when the file could
  // not be opened, read or closed.
  bool Next(Repeat& repeat);
  const dos::Failure& Failed() const { return failure_; }

 private:
  // The share of the hashes that one reading of the file judges: those that
  // leave residue when divided by modulus. Repeats are told from the record
  // at from on; a wider share told those before it.
  struct Share {
    std::uint32_t modulus;
    std::uint32_t residue;
    std::int32_t from;
  };
  // A share that fills the table is split in two, each of twice the modulus,
  // until the modulus would pass 32 bits.
  static constexpr int kMostShares = 34;

  std::span<std::uint8_t> Slot(std::uint32_t n);
  bool HasText(std::int32_t index, std::string_view text);
  bool Judged(std::span<const std::uint8_t> record);
  void Close(dos::Handle& h);
  void Close();

  TextField field_;
  std::span<std::uint8_t> block_;
  std::span<std::uint8_t> table_;
  std::uint32_t slots_;
  std::uint32_t room_ = 0;
  std::int32_t count_ = 0;
  std::uint32_t shares_ = 0;
  std::uint32_t next_residue_ = 0;
  Share pending_[kMostShares] = {};
  int depth_ = 0;
  // The reading of share_ under way: the table holds used_ texts; the block
  // the records from done_, n_ of them, of which next_ is the next.
  bool reading_ = false;
  Share share_ = {};
  std::uint32_t used_ = 0;
  std::int32_t done_ = 0;
  std::int32_t n_ = 0;
  std::int32_t next_ = 0;
  dos::Handle scan_ = -1;
  dos::Handle again_ = -1;
  // The earlier record last read again.
  std::uint8_t earlier_[kMostRecordBytes] = {};
  dos::Failure failure_;
};

}  // namespace bbs
