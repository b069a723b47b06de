// What a run changes, kept so that a run that fails, or one that was cut off,
// leaves the BBS as it was.
//
// The journal of a run lives in memory and, from before the run's first
// change, on the disk as the run record (AREAROLL.RUN). Once armed, the end
// of a run on a failure first puts back what the journal holds:
// TEMPFILE.TMP is removed, the echo and area files go back to their old
// sizes and the bytes of a partial area record that the run overwrote come
// back, the empty index files that the run made are removed, and so are the
// data files it made. The undo goes on past a step that fails; the run record
// then stays "in progress", so that the next run finishes the work. After
// Commit nothing is undone.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bbsdata/paths.h"
#include "bbsdata/records.h"
#include "platform/doserror.h"
#include "platform/failure.h"
#include "platform/sys.h"

namespace bbs {

// One file that the run writes through a handle it keeps open.
struct TrackedFile {
  DataPath name;
  dos::Handle handle = -1;
  bool created = false;       // the run made it; undo removes it
  std::int32_t old_size = 0;  // undo cuts it back to this size
};

class Journal {
 public:
  // From now on Undo puts back what the journal holds.
  void Arm();
  // Keeps bytes at pos of the area file that the run is about to overwrite.
  void SaveAreaBytes(std::int32_t pos, std::span<const std::uint8_t> bytes);
  // Notes that the run will make the index file of an area.
  void PlanIndex(std::int32_t area_number);
  bool IndexPlanned(std::int32_t slot) const;
  // Nothing is undone any more.
  void Commit();
  // Puts everything back; true when every step did. Called at the end of a
  // run on a failure, and by the repair of a cut-off run. Files the journal
  // has no handle for are opened by name.
  bool Undo();
  // The error of the first step of Undo that failed.
  dos::DosError FirstUndoError() const { return first_undo_error_; }

  // The run record of this journal, in state (RunRecord::kInProgress or
  // kDone).
  void Encode(RunRecord& record, std::uint16_t state) const;
  // Encodes the record in state and writes it to record_path
  // (WriteRunRecord) as this run's own: record_written when the write may
  // have changed what stood there, for the undo to put back.
  dos::DosError WriteRecord(std::uint16_t state);
  dos::DosError WriteRecord(const RunRecord& record);
  // Takes a record of a run on the drive of base_dir; false when it is not a
  // record that this program knows.
  bool Decode(const RunRecord& record, std::string_view base_dir);
  // What stood in the run record's place before this run wrote its own, put
  // back by a complete undo; previous must stay as it is until the run ends.
  void KeepPreviousRecord(const RunRecord* previous);

  TrackedFile area_file;
  TrackedFile echo_file;
  TrackedFile user_file;
  TrackedFile temp_file;
  DataPath base_dir;
  DataPath record_path;
  DataPath temp_path;  // TEMPFILE.TMP below the root: "\DIR\TEMPFILE.TMP"
  bool tags_wanted = false;
  bool tags_listed = false;  // the tags come from an area list (/NA)
  bool run_locked = false;  // the run lock is held through area_file
  bool record_written = false;
  // The run has begun writing data files (area records, tags, index files):
  // an undo cuts them back. Until then only the record and TEMPFILE.TMP are
  // its own.
  bool data_written = false;
  bool repairing = false;   // undoing a cut-off run: data files are never removed
  // The run changed what Undo does not put back: it repaired a cut-off run,
  // or removed a leftover TEMPFILE.TMP.
  bool kept_changes = false;
  std::int32_t old_areas = 0;
  std::int32_t new_areas = 0;
  std::int32_t users = 0;
  std::uint32_t area_crc = 0;
  std::uint32_t tag_crc = 0;

  std::span<const std::uint8_t> SavedAreaBytes() const { return {area_bytes_, area_bytes_length_}; }
  std::int32_t SavedAreaPos() const { return area_bytes_pos_; }
  const RunRecord* PreviousRecord() const { return previous_; }

 private:
  static constexpr std::int32_t kIndexNames = 1000;
  std::uint8_t index_map_[RunRecord::kIndexMapSize] = {};
  std::uint8_t area_bytes_[AreaRecord::kBytes] = {};
  std::uint16_t area_bytes_length_ = 0;
  std::int32_t area_bytes_pos_ = 0;
  const RunRecord* previous_ = nullptr;
  bool armed_ = false;
  dos::DosError first_undo_error_ = dos::DosError::None;
};

// The journal of this run.
Journal& RunJournal();
// The journal of a run that this one judges: a cut-off run that it repairs,
// or the last run that /UNDO takes back. One at a time, so they share it;
// each judging starts it afresh (FreshJudgedJournal) and hands it on.
Journal& JudgedJournal();
Journal& FreshJudgedJournal();

// Gives up the run lock and closes MSGBASES.DAT; removes it when the run
// made it and it holds nothing. Neither the unlock nor the close counts in
// what it returns; outside an undo, the first of them that met an error
// that no caller passes over is in *passed_over.
dos::DosError ReleaseAreaFile(Journal& journal, dos::Failure* passed_over = nullptr);

// Removes the TEMPFILE.TMP of a cut-off run, name as its record gives it:
// only a plain file (dos::SysEntry::PlainFile), never one reached through a
// link, which gives AccessDenied; a missing one, or one whose directory is
// gone, counts as removed.
dos::DosError RemoveTempFileOf(std::string_view name);

}  // namespace bbs
