#include "bbsdata/undo.h"

#include <algorithm>
#include <new>

#include "bbsdata/recordcheck.h"
#include "doslib/bits.h"
#include "doslib/console.h"
#include "doslib/file.h"

namespace bbs {

namespace {

// The two journals are built in place on first use: as initialised data
// they would take their bytes in the program file, which on DOS must stay
// within 64 KB; zero-filled they cost nothing there.
union JournalRoom {
  constexpr JournalRoom() {}
  Journal journal;
};
JournalRoom g_rooms[2];
bool g_built[2] = {};

Journal& Built(int which) {
  if (!g_built[which]) {
    ::new (&g_rooms[which].journal) Journal();
    g_built[which] = true;
  }
  return g_rooms[which].journal;
}

// What a wait given up leaves is said in its report: another node or run
// held on too long, and the sysop may want to know that running again is all
// it takes.
constexpr std::string_view kAsBefore = "Every file is as it was before the run.";

void UndoRunJournal(dos::DosError error) {
  Journal& journal = Built(0);
  const bool whole = journal.Undo();
  if (whole && !journal.kept_changes && (error == dos::DosError::WaitGivenUp || error == dos::DosError::RunWaitGivenUp)) {
    dos::AddReportLine(kAsBefore);
  }
}

constexpr std::int32_t kIndexDigits = 1000;
constexpr std::uint16_t kReportLine = 300;

dos::DosError g_first_failure = dos::DosError::None;

// Notes in the error report a step of the undo that failed; true when it did.
bool NotPutBack(dos::DosError e, std::string_view file, bool* whole) {
  if (e == dos::DosError::None) return false;
  if (*whole) g_first_failure = e;
  *whole = false;
  dos::FixedText<kReportLine> line("Not put back: ");
  line.Append(file);
  line.Append(" (");
  line.Append(dos::ErrorText(e));
  line.Append(")");
  dos::AddReportLine(line.View());
  return true;
}

// A file that a removal finds missing, or whose directory is gone, is
// removed as far as the undo goes.
bool IsGone(dos::DosError e) {
  return e == dos::DosError::None || e == dos::DosError::FileNotFound || e == dos::DosError::PathNotFound;
}

// Opens a file of a cut-off run's journal by name; false, and nothing
// opened, when the file is not there. A run of its own writes only files it
// holds open.
dos::DosError Reopen(TrackedFile& file, bool repairing, bool* there) {
  *there = file.handle != -1;
  if (*there || !repairing || file.name.Length() == 0) return dos::DosError::None;
  dos::SysFileFacts facts{};
  dos::DosError e = dos::FileStat(file.name.View(), &facts);
  if (e != dos::DosError::None || !facts.exists) return e;
  file.handle = dos::FileOpen(file.name.View(), dos::ShareMode);
  if (file.handle == -1) return dos::FileLastError();
  *there = true;
  return dos::DosError::None;
}

// Cuts a file back to its old size and flushes it; bytes saved from its end
// are written back at pos.
dos::DosError CutBack(TrackedFile& file, bool repairing, std::span<const std::uint8_t> saved, std::int32_t pos) {
  bool there = false;
  dos::DosError e = Reopen(file, repairing, &there);
  if (e != dos::DosError::None || !there) return e;
  if (saved.empty()) {
    e = dos::FileTruncate(file.handle, file.old_size);
  } else {
    e = dos::FileTruncate(file.handle, pos);
    if (e == dos::DosError::None) e = dos::FileWriteAt(file.handle, pos, saved);
  }
  if (e == dos::DosError::None) e = dos::FileSync(file.handle);
  return e;
}

// Closes a file of the journal and, when the run made it and it holds
// nothing, removes it: another run may have written to a file this one made.
// A close that fails has still let go of the file.
dos::DosError CloseAndRemoveMade(TrackedFile& file, bool remove) {
  dos::DosError e = dos::DosError::None;
  std::int32_t size = -1;
  if (file.handle != -1) {
    if (remove && file.created && dos::FileSize(file.handle, &size) != dos::DosError::None) size = -1;
    dos::FileClose(file.handle);
    file.handle = -1;
  }
  // Only the empty regular file that the run made goes: whatever stands at
  // the name now, if anything else, stays.
  dos::SysFileFacts facts{};
  if (remove && file.created && size == 0 && dos::FileStat(file.name.View(), &facts) == dos::DosError::None &&
      facts.regular && facts.size == 0) {
    dos::DosError d = dos::FileDelete(file.name.View());
    if (!IsGone(d) && e == dos::DosError::None) e = d;
  }
  file.created = false;
  return e;
}

}  // namespace

Journal& RunJournal() { return Built(0); }
Journal& OtherJournal() { return Built(1); }

void Journal::Arm() {
  armed_ = true;
  dos::SetFailHook(&UndoRunJournal);
}

void Journal::SaveAreaBytes(std::int32_t pos, std::span<const std::uint8_t> bytes) {
  area_bytes_length_ = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), sizeof area_bytes_));
  std::copy(bytes.begin(), bytes.begin() + area_bytes_length_, area_bytes_);
  area_bytes_pos_ = pos;
}

void Journal::PlanIndex(std::int32_t area_number) {
  auto slot = static_cast<std::uint16_t>(area_number % kIndexNames);
  index_map_[slot / 8u] = static_cast<std::uint8_t>(index_map_[slot / 8u] | (1u << (slot % 8u)));
}

bool Journal::IndexPlanned(std::int32_t slot) const {
  return (index_map_[slot / 8] & (1u << (slot % 8))) != 0;
}

void Journal::Commit() {
  armed_ = false;
  dos::SetFailHook(nullptr);
}

void Journal::KeepPreviousRecord(const RunRecord* previous) {
  previous_ = previous;
}

bool Journal::Undo() {
  if (!armed_ && !repairing) return true;
  armed_ = false;
  bool whole = true;
  g_first_failure = dos::DosError::None;
  // TEMPFILE.TMP first: it may be holding the most disk space.
  // A close that fails has still let go of the file: only what is left on
  // the disk counts here.
  dos::DosError e = dos::DosError::None;
  if (temp_file.handle != -1) {
    dos::FileClose(temp_file.handle);
    temp_file.handle = -1;
  }
  if (temp_file.created) {
    // A cut-off run's TEMPFILE.TMP is named by its record alone.
    dos::DosError d = repairing ? RemoveTempFileOf(temp_file.name.View()) : dos::FileDelete(temp_file.name.View());
    if (!IsGone(d)) e = d;
    temp_file.created = false;
  }
  NotPutBack(e, temp_file.name.View(), &whole);
  // Nothing is written before the record: until then the sizes need not
  // even be known, and no file is cut.
  if (record_written) {
    NotPutBack(CutBack(echo_file, repairing, {}, 0), echo_file.name.View(), &whole);
    NotPutBack(CutBack(area_file, repairing, SavedAreaBytes(), area_bytes_pos_), area_file.name.View(), &whole);
  }

  bool index_removed = false;
  for (std::int32_t slot = 0; slot < kIndexNames; ++slot) {
    if (!IndexPlanned(slot)) continue;
    DataPath index = IndexFileName(base_dir.View(), slot);
    dos::SysFileFacts facts{};
    e = dos::FileStat(index.View(), &facts);
    // An index file that has messages in it is never removed.
    if (e == dos::DosError::None && facts.exists && !facts.directory && facts.size == 0) {
      e = dos::FileDelete(index.View());
      index_removed = true;
    }
    NotPutBack(e, index.View(), &whole);
  }
  if (index_removed) {
    NotPutBack(dos::FileSyncDir(IndexFileName(base_dir.View(), 0).View()), "the index directory", &whole);
  }
  NotPutBack(CloseAndRemoveMade(user_file, !repairing), user_file.name.View(), &whole);
  NotPutBack(CloseAndRemoveMade(echo_file, !repairing), echo_file.name.View(), &whole);

  // The record goes back to what stood there before the run, while the run
  // lock still keeps other runs out; if anything above failed it stays, so
  // that the next run finishes the work.
  if (whole && record_written) {
    if (previous_ != nullptr) {
      e = WriteRunRecord(record_path.View(), *previous_);
    } else {
      e = dos::FileDelete(record_path.View());
      if (e == dos::DosError::None) e = dos::FileSyncDir(record_path.View());
    }
    if (!NotPutBack(e, record_path.View(), &whole)) record_written = false;
  } else if (record_written) {
    dos::AddReportLine("The run record ", record_path.View(), " stays: the next run finishes the undo.");
  }

  NotPutBack(ReleaseAreaFile(*this), area_file.name.View(), &whole);
  first_undo_error_ = g_first_failure;
  return whole;
}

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

void SignRunRecord(RunRecord& record) {
  std::span<std::uint8_t> b(record.bytes);
  PutLong(b, RunRecord::kChecksum, dos::Crc32(0, b.first(RunRecord::kChecksum)));
}

bool RunRecordSigned(const RunRecord& record) {
  std::span<const std::uint8_t> b(record.bytes);
  return GetLong(b, RunRecord::kChecksum) == dos::Crc32(0, b.first(RunRecord::kChecksum));
}

dos::DosError Journal::WriteRecord(std::uint16_t state) const {
  RunRecord record;
  Encode(record, state);
  return WriteRunRecord(record_path.View(), record);
}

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
  area_bytes_pos_ = old_areas * AreaRecord::kBytes;
  std::copy(b.begin() + RunRecord::kIndexMap, b.begin() + RunRecord::kIndexMap + RunRecord::kIndexMapSize, index_map_);
  const auto temp_length = GetWord(b, RunRecord::kTempPathSize);
  temp_path = DataPath(std::string_view(reinterpret_cast<const char*>(b.data()) + RunRecord::kTempPath, temp_length));
  // The drive of the record, then the path below its root.
  temp_file.name = DataPath(base_dir_name.substr(0, 2));
  temp_file.name.Append(temp_path.View());
  temp_file.created = true;
  return true;
}

dos::DosError RemoveTempFileOf(std::string_view name) {
  dos::SysEntry entry = dos::SysEntry::Other;
  dos::DosError e = dos::FileEntryAt(name, &entry);
  if (e != dos::DosError::None || entry == dos::SysEntry::Missing) return e;
  if (entry != dos::SysEntry::PlainFile) return dos::DosError::AccessDenied;
  e = dos::FileDelete(name);
  return IsGone(e) ? dos::DosError::None : e;
}

dos::DosError ReleaseAreaFile(Journal& journal) {
  if (journal.run_locked && journal.area_file.handle != -1) {
    dos::FileUnlock(journal.area_file.handle, kRunLockOffset, kRunLockBytes);
    journal.run_locked = false;
  }
  return CloseAndRemoveMade(journal.area_file, !journal.repairing);
}

std::int64_t SizeOf(std::string_view name) {
  dos::SysFileFacts facts{};
  dos::DosError e = dos::FileStat(name, &facts);
  if (e != dos::DosError::None) dos::RunFail(e, "examining", name);
  return facts.exists ? facts.size : -1;
}

dos::DosError TempPathHere(DataPath& path) {
  char dir[RunRecord::kTempPathRoom + 1];
  const dos::DosError e = dos::SysCurrentDir(dir, sizeof dir);
  if (e != dos::DosError::None) return e;
  const std::string_view below(dir);
  path.Clear();
  bool fits = path.Append(below);
  if (below.empty() || below.back() != '\\') fits = fits && path.Append('\\');
  fits = fits && path.Append(kTempFileName) && path.Length() <= RunRecord::kTempPathRoom;
  // A place that the next run's check of the record would refuse is never
  // recorded: a host directory may have a name that DOS cannot take.
  return fits && IsTempPathOfDrive(path.View()) ? dos::DosError::None : dos::DosError::BadName;
}

DataPath DataFilePath(std::string_view base_dir, std::string_view relative) {
  DataPath name(base_dir);
  name.Append(relative);
  return name;
}

DataPath IndexFileName(std::string_view base_dir, std::int32_t area_number) {
  DataPath name = DataFilePath(base_dir, kIndexPrefix);
  dos::FixedText<7> digits;
  dos::AppendDecimal(digits, area_number % kIndexDigits + kIndexDigits);
  name.Append(std::string_view(digits.CStr() + 1, 3));
  name.Append(kIndexSuffix);
  return name;
}

dos::DosError WriteRunRecord(std::string_view path, const RunRecord& record, bool new_name) {
  dos::Handle h = dos::FileOpen(path, dos::ShareMode);
  if (h == -1) return dos::FileLastError();
  dos::DosError e = dos::FileWriteAt(h, 0, record.bytes);
  if (e == dos::DosError::None && new_name) e = dos::FileTruncate(h, RunRecord::kBytes);
  if (e == dos::DosError::None) e = dos::FileSync(h);
  // Closing writes the directory entry on DOS; the host flushes it itself.
  dos::DosError c = dos::FileClose(h);
  if (e == dos::DosError::None) e = c;
  if (e == dos::DosError::None && new_name) e = dos::FileSyncDir(path);
  return e;
}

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
  if (facts.size != RunRecord::kBytes || r.bytes != RunRecord::kBytes || !RunRecordSigned(*record)) {
    *found = RecordFound::Torn;
    return dos::DosError::None;
  }
  switch (GetWord(b, RunRecord::kState)) {
    case RunRecord::kInProgress: *found = RecordFound::InProgress; break;
    case RunRecord::kDone: *found = RecordFound::Done; break;
    default: return dos::DosError::IllegalFunction;
  }
  return dos::DosError::None;
}

}  // namespace bbs
