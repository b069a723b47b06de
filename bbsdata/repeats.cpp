/*
 * Finds repeated texts with a hash table that may be too small for all of them at once. The hashes
 * are divided into shares, each taking one pass over the file; a share that overfills the table is
 * split in two and read again. Next keeps the state of a pass in the members, so a call resumes
 * right after the repeat last handed out. A failure ends the search and stays for Failed.
 */
#include "bbsdata/repeats.h"

#include <algorithm>
#include <cstdint>

#include "bbsdata/arealist.h"
#include "bbsdata/records.h"
#include "doslib/bits.h"
#include "doslib/file.h"

namespace bbs {

namespace {

// A slot of the table: the text's hash, and its record's index plus 1 (0 in
// an empty slot).
constexpr std::uint16_t kSlotBytes = 8;
constexpr std::uint16_t kSlotHash = 0;
constexpr std::uint16_t kSlotIndex = 4;

// The keys whose first record a reading has met, a bit each.
std::uint8_t g_keys_seen[kMostKeys / 8 + 1];

// FNV-1a over the upper-cased text: texts that differ only in case must hash alike, or they could
// fall into different shares and never be compared.
std::uint32_t HashOf(std::string_view text) {
  std::uint32_t h = 2166136261u;
  for (char c : text) h = (h ^ static_cast<std::uint8_t>(dos::UpperCase(c))) * 16777619u;
  return h;
}

}  // namespace

RepeatReader::RepeatReader(const TextField& field, std::span<std::uint8_t> block, std::span<std::uint8_t> table)
    : field_(field), block_(block), table_(table), slots_(static_cast<std::uint32_t>(table.size() / kSlotBytes)) {
  // Positions past 2 GB are not read.
  count_ = field_.bytes > kMostRecordBytes ? 0 : std::min(field_.count, INT32_MAX / field_.bytes);
  // Judged indexes g_keys_seen by key, and the array has bits only up to kMostKeys.
  field_.keys = std::min(field_.keys, kMostKeys);
  if (count_ <= 0) return;
  scan_ = dos::FileOpen(field_.path, dos::ReadShareMode);
  if (scan_ == -1) {
    failure_ = dos::FailureOf(dos::FileLastError(), "opening", field_.path);
    return;
  }
  // The scan reads on from its own file position, which the jumps of HasText would move, so those
  // get a second handle.
  again_ = dos::FileOpen(field_.path, dos::ReadShareMode);
  if (again_ == -1) failure_ = dos::FailureOf(dos::FileLastError(), "opening", field_.path);
  // Records for half the table's room in each share: few shares fill it.
  room_ = std::max<std::uint32_t>(1, slots_ / 4 * 3);
  const std::uint32_t half = std::max<std::uint32_t>(1, room_ / 2);
  // No more records are judged than there are keys.
  const auto records = static_cast<std::uint32_t>(field_.keys > 0 ? std::min(count_, field_.keys) : count_);
  // Rounded up: with 512 slots room_ is 384 and half 192, so 1000 records make 5 full shares and a
  // sixth for the last 40.
  shares_ = records / half + (records % half != 0 ? 1 : 0);
}

RepeatReader::~RepeatReader() { Close(); }

void RepeatReader::Close(dos::Handle& h) {
  if (h == -1) return;
  const dos::DosError e = dos::FileClose(h);
  dos::KeepFirst(&failure_, dos::IsFinal(e) ? e : dos::DosError::None, "closing", field_.path);
  h = -1;
}

void RepeatReader::Close() {
  Close(scan_);
  Close(again_);
}

std::span<std::uint8_t> RepeatReader::Slot(std::uint32_t n) {
  return table_.subspan(std::size_t{n} * kSlotBytes, kSlotBytes);
}

// Leaves the earlier record in earlier_, from where Next hands it out as first_record, so nothing
// may be read there in between.
bool RepeatReader::HasText(std::int32_t index, std::string_view text) {
  const std::span<std::uint8_t> bytes(earlier_, field_.bytes);
  dos::IoResult r = dos::FileReadAt(again_, index * field_.bytes, bytes);
  if (r.error == dos::DosError::None && r.bytes != bytes.size()) r.error = dos::DosError::DeviceIo;
  dos::KeepFirst(&failure_, r.error, "reading", field_.path);
  return !failure_ && dos::SameIgnoringCase(FieldText(earlier_ + field_.offset, field_.size), text);
}

// Marks the key as it answers, so it must be asked just once for each record of a pass.
bool RepeatReader::Judged(std::span<const std::uint8_t> record) {
  if (field_.keys <= 0) return true;
  const std::uint16_t key = GetWord(record, field_.key_offset);
  if (key < 1 || key > field_.keys) return false;
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << (key % 8));
  if ((g_keys_seen[key / 8] & bit) != 0) return false;
  g_keys_seen[key / 8] = static_cast<std::uint8_t>(g_keys_seen[key / 8] | bit);
  return true;
}

bool RepeatReader::Next(Repeat& repeat) {
  const auto per_block = static_cast<std::int32_t>(block_.size() / field_.bytes);
  while (!failure_) {
    if (!reading_) {
      if (depth_ == 0 && next_residue_ < shares_) pending_[depth_++] = Share{shares_, next_residue_++, 0};
      if (depth_ == 0) break;
      share_ = pending_[--depth_];
      std::fill(table_.begin(), table_.end(), std::uint8_t{0});
      std::fill(std::begin(g_keys_seen), std::end(g_keys_seen), std::uint8_t{0});
      used_ = 0;
      done_ = 0;
      n_ = 0;
      next_ = 0;
      reading_ = true;
    }
    if (next_ == n_) {
      done_ += n_;
      if (done_ >= count_) {
        reading_ = false;
        continue;
      }
      n_ = std::min(per_block, count_ - done_);
      next_ = 0;
      const std::span<std::uint8_t> part = block_.first(static_cast<std::size_t>(n_) * field_.bytes);
      dos::IoResult r = done_ == 0 ? dos::FileReadAt(scan_, 0, part) : dos::FileRead(scan_, part);
      if (r.error == dos::DosError::None && r.bytes != part.size()) r.error = dos::DosError::DeviceIo;
      dos::KeepFirst(&failure_, r.error, "reading", field_.path);
      continue;
    }
    const std::int32_t index = done_ + next_;
    const std::span<const std::uint8_t> record =
        block_.subspan(static_cast<std::size_t>(next_) * field_.bytes, field_.bytes);
    ++next_;
    // This comes before the share test: a key's first record counts as seen even when its hash
    // belongs to another share, or a later record of that key would be judged in its place.
    if (!Judged(record)) continue;
    const std::string_view text = FieldText(record.data() + field_.offset, field_.size);
    const std::uint32_t hash = HashOf(text);
    if (hash % share_.modulus != share_.residue) continue;
    // The hashes of a share all leave one residue, so the modulus is divided out to spread them:
    // with modulus 6 and residue 1, hashes 1, 7 and 13 start at slots 0, 1 and 2.
    std::uint32_t slot = hash / share_.modulus % slots_;
    std::int32_t first = -1;
    for (; first < 0 && GetLong(Slot(slot), kSlotIndex) != 0; slot = (slot + 1) % slots_) {
      const auto other = static_cast<std::int32_t>(GetLong(Slot(slot), kSlotIndex) - 1);
      if (GetLong(Slot(slot), kSlotHash) == hash && HasText(other, text)) first = other;
    }
    if (first >= 0) {
      if (index < share_.from) continue;
      repeat = Repeat{index, first, record, std::span<const std::uint8_t>(earlier_, field_.bytes)};
      return true;
    }
    // room_ stays below slots_, so an empty slot is always left to end the probe above. Only a
    // text's first record is entered: if records 2, 5 and 9 are alike, both 5 and 9 name 2.
    if (used_ < room_) {
      PutLong(Slot(slot), kSlotHash, hash);
      PutLong(Slot(slot), kSlotIndex, static_cast<std::uint32_t>(index) + 1);
      ++used_;
      continue;
    }
    // The table is full: the two halves of the share are read again, each
    // telling the repeats from this record on.
    reading_ = false;
    if (share_.modulus <= UINT32_MAX / 2 && depth_ + 2 <= kMostShares) {
      // A hash that leaves 1 modulo 6 leaves 1 or 7 modulo 12, so the two halves cover the share
      // exactly. Both read from record 0 again to rebuild their table.
      pending_[depth_++] = Share{share_.modulus * 2, share_.residue + share_.modulus, index};
      pending_[depth_++] = Share{share_.modulus * 2, share_.residue, index};
    }
  }
  Close();
  return false;
}

}  // namespace bbs
