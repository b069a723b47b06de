// Widening the users' last-read records for the new areas, through
// TEMPFILE.TMP, which then takes the place of USERMSGS.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bbsdata/undo.h"

namespace bbs {

inline constexpr std::string_view kUpdatingMessage = "Updating user Last-Read's for";
inline constexpr std::string_view kAreasMessage = " areas...";
inline constexpr std::string_view kDoneMessage = "Done.";

struct UserRun {
  std::int32_t old_areas = 0;
  std::int32_t new_areas = 0;
  std::int32_t users = 0;  // whole records in USERMSGS
};

// Opens USERMSGS (creating it when missing) into the journal.
void OpenUserFile(Journal& journal);
// The free space that a run of listed new areas needs on the disk of
// TEMPFILE.TMP: the widened records, the area records and tags, and a
// reserve for directory entries.
std::int64_t SpaceNeeded(std::int32_t users, std::int32_t old_areas, std::int32_t listed);
// Refuses, before anything is written, a run that could not finish: too many
// areas, user records that cannot be divided, TEMPFILE.TMP on another disk
// than USERMSGS, too little free space. Sets run.users.
void CheckUserRoom(UserRun& run, Journal& journal, std::int32_t listed);
// Removes a TEMPFILE.TMP that an earlier run left in the current directory;
// only while the run lock keeps other runs out, since it may be theirs.
void RemoveLeftoverTempFile();
// Creates TEMPFILE.TMP, which must not exist, into the journal.
void CreateTempFile(Journal& journal);
// Prints the update message and writes the widened records to TEMPFILE.TMP,
// which is flushed to the disk and closed; on the console, a large USERMSGS
// shows a percentage meanwhile (doslib/progress.h).
void WidenUsers(const UserRun& run, Journal& journal);
// Gives TEMPFILE.TMP, written, USERMSGS's access rights, flushes it to the
// disk and closes it.
void CloseTempFile(Journal& journal);
// Puts TEMPFILE.TMP in the place of USERMSGS and commits the journal: from
// then on the run is complete, and errors are warnings followed by
// committed_note (by default, that the areas were added).
void ReplaceUserFile(Journal& journal, std::string_view committed_note = {});

// The two buffers that user records stream through, for work outside a
// run's user phase.
std::span<std::uint8_t> StreamBuffer(int which);

// Streams the widened records of users records of old_areas from in to out;
// used by WidenUsers, and by the benchmarks.
dos::DosError WidenRecords(dos::Handle in, dos::Handle out, std::int32_t users,
                           std::int32_t old_areas, std::int32_t new_areas);

// The reverse, for /UNDO: streams the records of users records of
// old_areas + new_areas from in to out without the last new_areas areas.
dos::DosError NarrowRecords(dos::Handle in, dos::Handle out, std::int32_t users,
                            std::int32_t old_areas, std::int32_t new_areas);

}  // namespace bbs
