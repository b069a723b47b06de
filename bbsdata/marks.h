// The marks that nodes write while a run or an /UNDO copies USERMSGS.
//
// Nodes keep writing users' last-read marks while the copy is made: each
// opens USERMSGS shared, locks one user's record bytes at the width of the
// file it has open, writes, unlocks and closes. A mark written into the old
// file after the copy read that user's record would be lost once the copy
// takes USERMSGS's name. So the copy notes a digest of every record it
// writes; the old file stays open across the replacement; and once the new
// file has the name, the old file is compared with those digests and each
// record that changed is carried into the new file, converted to its width,
// under that record's lock and only while the new file's record still holds
// what the copy made of it: a mark that a node has written into the new file
// since is never overwritten by an older one.
//
// Every build does it alike (bbsdata/marks.cpp); where the digests are kept,
// and how many times the old file is compared, is the platform's
// (bbsdata/digests.h). Windows, which cannot rename over an open file, reads
// the old file under a second name, USERMSGS.$$$, instead; DOS, whose
// replacement renames the old file to USERMSGS.$$$ first, leaves it there
// and reads it from there. Where no room can be had for the digests, the
// copy notes nothing and nothing is carried over.
#pragma once

#include <cstdint>
#include <span>

#include "bbsdata/journal.h"
#include "platform/failure.h"

#ifndef AREAROLL_OPENINGS_WATCH
#define AREAROLL_OPENINGS_WATCH 1
#endif

namespace bbs {

// Whether the platform may watch the copied file for openings of it for
// writing (dos::SysWatchOpenings). The DOS build, which nothing tells that no
// node opened a file, sets AREAROLL_OPENINGS_WATCH to 0: the watch's steps
// below are then nothing, and hold no code.
inline constexpr bool kWatchesOpenings = AREAROLL_OPENINGS_WATCH != 0;
// The work of WatchCopiedFile; and of SettleCopyDigests (hold false) and
// BeforeUserReplacement (hold true).
void WatchOpenings(dos::Handle old, std::int32_t record_bytes);
[[nodiscard]] dos::Failure SettleWatchedCopy(std::string_view temp_path, bool hold);

// Starts noting the digests of the records of a copy of users records; the
// copy then reports its bytes and records below. Where no room can be had
// for them, nothing is noted and nothing will be carried over.
void NoteCopyStart(std::int32_t users);
// Where the platform can watch the old file, open as old, for openings of
// it for writing (dos::SysWatchOpenings), the copy of records of
// record_bytes notes no digests: while no node opens the file to write,
// nothing is compared or carried, and where one does, the digests are taken
// afterwards (SettleCopyDigests, BeforeUserReplacement, CarryOverMarks).
inline void WatchCopiedFile(dos::Handle old, std::int32_t record_bytes) {
  if constexpr (kWatchesOpenings) WatchOpenings(old, record_bytes);
}
// Bytes that the copy wrote of the current record, zero bytes when bytes is
// null; and the end of that record.
void NoteCopiedBytes(const std::uint8_t* bytes, std::uint32_t n);
void NoteCopiedRecord();

// Once the copy is in TEMPFILE.TMP (at temp_path), flushed and closed: the
// digests from it where a node opened the old file for writing meanwhile.
[[nodiscard]] inline dos::Failure SettleCopyDigests(std::string_view temp_path) {
  if constexpr (kWatchesOpenings) return SettleWatchedCopy(temp_path, false);
  return {};
}
// Just before the replacement: the same for an opening since; else openings
// of the old file for writing wait from now until the compare.
[[nodiscard]] inline dos::Failure BeforeUserReplacement(std::string_view temp_path) {
  if constexpr (kWatchesOpenings) return SettleWatchedCopy(temp_path, true);
  return {};
}

// Whether the replacement of USERMSGS is to keep the run's handle of the old
// file open, for CarryOverUserMarks: where the digests were noted and the
// platform renames over a file that is open.
bool KeepOldUserFile();

// Where the old USERMSGS was not kept open (KeepOldUserFile): whether the
// replacement is to keep it under its aside name where the platform can
// (dos::SysKeepAside: a second name on Windows, its only name on DOS), for
// CarryOverUserMarks to read it there and then remove it; and, after the
// replacement, whether it is there.
bool WantOldUserFileAside();
void NoteOldUserFileAside(const char* user_name, bool kept);
// Whether CarryOverUserMarks could not remove the aside name: the run's
// record is then to stay in progress, so that the next run's repair removes
// it as it completes the run.
bool OldUserFileLeftAside();

// After the replacement of USERMSGS: compares the old file, open as old,
// with what the copy made of it, and carries each record that changed into
// the new USERMSGS (named user_path) of records of to_areas, from records of
// from_areas; twice where a node may still write into old, so that a mark
// written during the first pass is caught by the second (ComparePasses).
// Nothing is carried where a record is larger than a stream buffer (on DOS,
// of more than 1638 areas). Closes old. The failure of the first step that
// failed; the records carried before it stay.
[[nodiscard]] dos::Failure CarryOverMarks(dos::Handle old, std::string_view user_path, std::int32_t users,
                                          std::int32_t from_areas, std::int32_t to_areas);

// After ReplaceUserFile, which kept the old USERMSGS open as
// journal.user_file: carries into the new USERMSGS, of records of to_areas,
// the marks that nodes wrote into the old one, of records of from_areas,
// since the copy read them (CarryOverMarks), and closes the old file; or
// from the old file under the aside name that the replacement kept it under
// (WantOldUserFileAside), which then goes. Nothing where it was kept neither way. The failure, if
// any, goes to *failure.
void CarryOverUserMarks(Journal& journal, std::int32_t users, std::int32_t from_areas, std::int32_t to_areas,
                        dos::Failure* failure);

}  // namespace bbs
