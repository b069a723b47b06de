/*
 * Turns a Journal into the fixed-size run record and back, and moves that record to and from the
 * disk. Encode lays out the fields and signs them, and WriteRunRecord flushes the result before it
 * returns success. On the way back ReadRunRecord judges size, checksum and state, and Decode then
 * checks the fields that it relies on and rebuilds the journal. A change to the layout has to be
 * made in Encode and Decode alike.
 */
#include "bbsdata/runrecord.h"

#include <algorithm>

#include "bbsdata/journal.h"
#include "doslib/bits.h"
#include "doslib/file.h"

namespace bbs {

// The bytes are cleared first, so that fields not set here, such as those of an undo, are zero and
// not left over. The kind is always kAddAreas; TakeBackLastRun makes an undo's record by changing
// a copy of a done one. Signing comes last because the checksum covers everything set before it.
void Journal::Encode(RunRecord& record, std::uint16_t state) const {
  std::span<std::uint8_t> b(record.bytes);
  std::fill(b.begin(), b.end(), std::uint8_t{0});
  std::copy(RunRecord::kMagicText.begin(), RunRecord::kMagicText.end(), b.begin() + RunRecord::kMagic);
  PutWord(b, RunRecord::kVersion, RunRecord::kCurrentVersion);
  PutWord(b, RunRecord::kState, state);
  PutWord(b, RunRecord::kKind, RunRecord::kAddAreas);
  std::uint16_t flags = 0;
  if (area_file.created) flags |= RunRecord::kMadeAreaFile;
  if (echo_file.created) flags |= RunRecord::kMadeEchoFile;
  if (user_file.created) flags |= RunRecord::kMadeUserFile;
  if (tags_wanted) flags |= RunRecord::kTagsWanted;
  if (tags_listed) flags |= RunRecord::kTagsListed;
  PutWord(b, RunRecord::kFlags, flags);
  PutLong(b, RunRecord::kAreaFileSize, static_cast<std::uint32_t>(area_file.old_size));
  PutLong(b, RunRecord::kEchoFileSize, static_cast<std::uint32_t>(echo_file.old_size));
  PutLong(b, RunRecord::kUserFileSize, static_cast<std::uint32_t>(user_file.old_size));
  PutWord(b, RunRecord::kOldAreas, static_cast<std::uint16_t>(old_areas));
  PutWord(b, RunRecord::kNewAreas, static_cast<std::uint16_t>(new_areas));
  PutLong(b, RunRecord::kUsers, static_cast<std::uint32_t>(users));
  PutLong(b, RunRecord::kAreaCrc, area_crc);
  PutLong(b, RunRecord::kTagCrc, tag_crc);
  PutWord(b, RunRecord::kSavedSize, area_bytes_length_);
  std::copy(area_bytes_, area_bytes_ + area_bytes_length_, b.begin() + RunRecord::kSavedBytes);
  std::copy(index_map_, index_map_ + RunRecord::kIndexMapSize, b.begin() + RunRecord::kIndexMap);
  const std::string_view temp = temp_path.View();
  const auto temp_length = static_cast<std::uint16_t>(std::min<std::size_t>(temp.size(), RunRecord::kTempPathRoom));
  PutWord(b, RunRecord::kTempPathSize, temp_length);
  std::copy(temp.begin(), temp.begin() + temp_length, b.begin() + RunRecord::kTempPath);
  SignRunRecord(record);
}

// Must follow the last change to the bytes before kChecksum: ReadRunRecord reports a record
// changed without it as Torn.
void SignRunRecord(RunRecord& record) {
  std::span<std::uint8_t> b(record.bytes);
  PutLong(b, RunRecord::kChecksum, dos::Crc32(0, b.first(RunRecord::kChecksum)));
}

bool RunRecordSigned(const RunRecord& record) {
  std::span<const std::uint8_t> b(record.bytes);
  return GetLong(b, RunRecord::kChecksum) == dos::Crc32(0, b.first(RunRecord::kChecksum));
}

dos::DosError Journal::WriteRecord(std::uint16_t state) {
  RunRecord record;
  Encode(record, state);
  return WriteRecord(record);
}

dos::DosError Journal::WriteRecord(const RunRecord& record) {
  // A write that could not open the record of an earlier run left it as it
  // was: nothing to put back. Where there was none, the undo removes what
  // may have been made.
  bool opened = false;
  // Set before the write, so that a write that fails after the open still counts: the record on
  // the disk may by then be partly overwritten.
  record_written = true;
  const dos::DosError e = WriteRunRecord(record_path.View(), record, true, &opened);
  if (previous_ != nullptr && !opened) record_written = false;
  return e;
}

// Checks first and assigns after, so a false return leaves the journal as it was. The two size
// limits keep the copies below within one area record and the path's room. It looks at neither
// checksum nor state, which ReadRunRecord judges, and it accepts both kinds, so a caller that
// wants one of them checks it, as JudgeLastRun does. File names are built from base_dir_name; of
// the paths, only the temp file's comes from the record.
bool Journal::Decode(const RunRecord& record, std::string_view base_dir_name) {
  std::span<const std::uint8_t> b(record.bytes);
  if (!std::equal(RunRecord::kMagicText.begin(), RunRecord::kMagicText.end(), b.begin() + RunRecord::kMagic) ||
      GetWord(b, RunRecord::kVersion) != RunRecord::kCurrentVersion ||
      (GetWord(b, RunRecord::kKind) != RunRecord::kAddAreas && GetWord(b, RunRecord::kKind) != RunRecord::kUndoRun) ||
      GetWord(b, RunRecord::kSavedSize) > AreaRecord::kBytes ||
      GetWord(b, RunRecord::kTempPathSize) > RunRecord::kTempPathRoom ||
      GetWord(b, RunRecord::kOldAreas) > kMaxAreas || GetWord(b, RunRecord::kNewAreas) > kMaxAreas) {
    return false;
  }
  base_dir = DataPath(base_dir_name);
  record_path = DataFilePath(base_dir_name, kRunRecordPath);
  const std::uint16_t flags = GetWord(b, RunRecord::kFlags);
  area_file.name = DataFilePath(base_dir_name, kAreaFilePath);
  area_file.created = (flags & RunRecord::kMadeAreaFile) != 0;
  area_file.old_size = static_cast<std::int32_t>(GetLong(b, RunRecord::kAreaFileSize));
  echo_file.name = DataFilePath(base_dir_name, kEchoFilePath);
  echo_file.created = (flags & RunRecord::kMadeEchoFile) != 0;
  echo_file.old_size = static_cast<std::int32_t>(GetLong(b, RunRecord::kEchoFileSize));
  user_file.name = DataFilePath(base_dir_name, kUserFilePath);
  user_file.created = (flags & RunRecord::kMadeUserFile) != 0;
  user_file.old_size = static_cast<std::int32_t>(GetLong(b, RunRecord::kUserFileSize));
  tags_wanted = (flags & RunRecord::kTagsWanted) != 0;
  tags_listed = (flags & RunRecord::kTagsListed) != 0;
  old_areas = GetWord(b, RunRecord::kOldAreas);
  new_areas = GetWord(b, RunRecord::kNewAreas);
  users = static_cast<std::int32_t>(GetLong(b, RunRecord::kUsers));
  area_crc = GetLong(b, RunRecord::kAreaCrc);
  tag_crc = GetLong(b, RunRecord::kTagCrc);
  area_bytes_length_ = GetWord(b, RunRecord::kSavedSize);
  std::copy(b.begin() + RunRecord::kSavedBytes, b.begin() + RunRecord::kSavedBytes + area_bytes_length_, area_bytes_);
  // The position is not stored but follows from the count: the saved bytes lie right after the old
  // whole records, so with 10 areas of 108 bytes they start at byte 1080.
  area_bytes_pos_ = old_areas * AreaRecord::kBytes;
  std::copy(b.begin() + RunRecord::kIndexMap, b.begin() + RunRecord::kIndexMap + RunRecord::kIndexMapSize, index_map_);
  const auto temp_length = GetWord(b, RunRecord::kTempPathSize);
  temp_path = DataPath(std::string_view(reinterpret_cast<const char*>(b.data()) + RunRecord::kTempPath, temp_length));
  // The drive of the record, then the path below its root.
  temp_file.name = DataPath(base_dir_name.substr(0, 2));
  temp_file.name.Append(temp_path.View());
  // The record has no flag for the temp file, so it counts as made by the run; CutBackTakenRun
  // clears this before its undo.
  temp_file.created = true;
  return true;
}

dos::DosError WriteRunRecord(std::string_view path, const RunRecord& record, bool new_name, bool* opened) {
  dos::Handle h = dos::FileOpen(path, dos::ShareMode);
  if (h == -1) return dos::FileLastError();
  if (opened != nullptr) *opened = true;
  dos::DosError e = dos::FileWriteAt(h, 0, record.bytes);
  // A longer file under this name would keep its tail, and ReadRunRecord takes any size but kBytes
  // for Torn.
  if (e == dos::DosError::None && new_name) e = dos::FileTruncate(h, RunRecord::kBytes);
  if (e == dos::DosError::None) e = dos::FileSync(h);
  // Closing writes the directory entry on DOS; the host flushes it itself.
  dos::DosError c = dos::FileClose(h);
  // The file is closed whatever failed before, but the earlier error is the one returned.
  if (e == dos::DosError::None) e = c;
  if (e == dos::DosError::None && new_name) e = dos::FileSyncDir(path);
  return e;
}

// On an error *found is still Missing, so the caller must look at the error first. A file that
// does not exist is no error.
dos::DosError ReadRunRecord(std::string_view path, RunRecord* record, RecordFound* found) {
  *found = RecordFound::Missing;
  dos::SysFileFacts facts{};
  dos::DosError e = dos::FileStat(path, &facts);
  if (e != dos::DosError::None || !facts.exists) return e;
  dos::Handle h = dos::FileOpen(path, dos::ReadShareMode);
  if (h == -1) return dos::FileLastError();
  std::fill(record->bytes, record->bytes + RunRecord::kBytes, std::uint8_t{0});
  dos::IoResult r = dos::FileReadAt(h, 0, record->bytes);
  dos::DosError c = dos::FileClose(h);
  if (r.error != dos::DosError::None) return r.error;
  if (c != dos::DosError::None) return c;
  std::span<const std::uint8_t> b(record->bytes);
  // Both sizes are needed: facts.size catches a longer file whose first bytes would pass, r.bytes
  // a read that came up short. Torn is a finding and not an error, so that the caller can choose
  // what to do with such a record.
  if (facts.size != RunRecord::kBytes || r.bytes != RunRecord::kBytes || !RunRecordSigned(*record)) {
    *found = RecordFound::Torn;
    return dos::DosError::None;
  }
  switch (GetWord(b, RunRecord::kState)) {
    case RunRecord::kInProgress: *found = RecordFound::InProgress; break;
    case RunRecord::kDone: *found = RecordFound::Done; break;
    // The record is whole and signed here, so an unknown state is an error and not a torn write.
    // Version and kind are left to Decode.
    default: return dos::DosError::IllegalFunction;
  }
  return dos::DosError::None;
}

}  // namespace bbs
