#include "bbsdata/journal.h"

#include <algorithm>
#include <new>

#include "bbsdata/runlock.h"
#include "bbsdata/runrecord.h"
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
// A close that fails has still let go of the file; outside an undo, an
// error that no caller passes over goes to *passed_over.
void PassOver(dos::DosError e, dos::Failure* passed_over) {
  if (passed_over != nullptr) dos::KeepFirst(passed_over, dos::IsFinal(e) ? e : dos::DosError::None, nullptr);
}

dos::DosError CloseAndRemoveMade(TrackedFile& file, bool remove, dos::Failure* passed_over = nullptr) {
  dos::DosError e = dos::DosError::None;
  std::int32_t size = -1;
  if (file.handle != -1) {
    if (remove && file.created && dos::FileSize(file.handle, &size) != dos::DosError::None) size = -1;
    PassOver(dos::FileClose(file.handle), passed_over);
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
Journal& JudgedJournal() { return Built(1); }
Journal& FreshJudgedJournal() {
  g_built[1] = false;
  return Built(1);
}

void Journal::Arm() { armed_ = true; }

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

void Journal::Commit() { armed_ = false; }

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
  // Nothing is written before the record and TEMPFILE.TMP: until then the
  // sizes need not even be known, and no file is cut.
  if (record_written && data_written) {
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
      if (IsGone(e)) e = dos::FileSyncDir(record_path.View());
    }
    if (!NotPutBack(e, record_path.View(), &whole)) record_written = false;
  } else if (record_written) {
    dos::AddReportLine("The run record ", record_path.View(), " stays: the next run finishes the undo.");
  }

  NotPutBack(ReleaseAreaFile(*this), area_file.name.View(), &whole);
  first_undo_error_ = g_first_failure;
  return whole;
}

dos::DosError RemoveTempFileOf(std::string_view name) {
  dos::SysEntry entry = dos::SysEntry::Other;
  dos::DosError e = dos::FileEntryAt(name, &entry);
  if (e != dos::DosError::None || entry == dos::SysEntry::Missing) return e;
  if (entry != dos::SysEntry::PlainFile) return dos::DosError::AccessDenied;
  e = dos::FileDelete(name);
  return IsGone(e) ? dos::DosError::None : e;
}

dos::DosError ReleaseAreaFile(Journal& journal, dos::Failure* passed_over) {
  if (journal.run_locked && journal.area_file.handle != -1) {
    PassOver(dos::FileUnlock(journal.area_file.handle, kRunLockOffset, kRunLockBytes), passed_over);
    journal.run_locked = false;
  }
  return CloseAndRemoveMade(journal.area_file, !journal.repairing, passed_over);
}

}  // namespace bbs
