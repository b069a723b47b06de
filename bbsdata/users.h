// Widening the users' last-read records for the new areas, through
// TEMPFILE.TMP, which then takes the place of USERMSGS.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "bbsdata/journal.h"
#include "bbsdata/records.h"
#include "platform/failure.h"

namespace bbs {

inline constexpr std::string_view kUpdatingMessage = "Updating user Last-Read's for";
inline constexpr std::string_view kAreasMessage = " areas...";
inline constexpr std::string_view kDoneMessage = "Done.";

struct UserRun {
  std::int32_t old_areas = 0;
  std::int32_t new_areas = 0;
  std::int32_t users = 0;  // whole records in USERMSGS
};

// A file of records: the whole ones, and the bytes past them.
struct Records {
  std::int64_t whole = 0;
  std::int32_t rest = 0;
  // The whole records as a count, at most 2^31 - 1.
  std::int32_t Count() const;
};
// The records of length bytes (from 1) in size bytes, divided in 32-bit
// steps: the DOS build has no 64-bit division.
Records RecordsOf(std::int64_t size, std::int32_t length);

// What USERMSGS's size tells of the width of its records.
struct UserWidth {
  bool other = false;      // records of another width than MSGBASES.DAT's
  std::int32_t areas = 0;  // ... of this many areas
};
// USERMSGS of size bytes beside a MSGBASES.DAT of areas areas, after a last
// run that left last_run_areas (0 when no done record tells). A torn last
// record and records of another width can have the same size; only clear
// evidence is taken for another width: the bytes past the whole records are
// the same whole number of area entries for each of them, or the records
// are as wide as the last run left them while the areas are not.
UserWidth JudgeUserWidth(std::int64_t size, std::int32_t areas, std::int32_t last_run_areas);
// The areas that the run of a done run record left; 0 without one.
std::int32_t DoneRunAreas(const RunRecord* done);
// What a refusal of records of another width says: "USERMSGS has records
// of 43 areas", "MSGBASES.DAT has 41 areas".
inline constexpr std::string_view kWidthText = "USERMSGS has records of ";
inline constexpr std::string_view kAreaCountText = "MSGBASES.DAT has ";

// Opens USERMSGS (creating it when missing) into the journal.
dos::Failure OpenUserFile(Journal& journal);
// The free space that a run of listed new areas needs on the disk of
// TEMPFILE.TMP: the widened records, the area records and tags, and a
// reserve for directory entries.
std::int64_t SpaceNeeded(std::int32_t users, std::int32_t old_areas, std::int32_t listed);
// Checks 4 to 8 of bbsdata/checks.h, before anything is written, in the run's
// order, on USERMSGS as the journal has it open, after the done record that
// the journal keeps: the failure that refuses a run that could not finish,
// with the widths in the report where they differ. Sets run.users. In
// bbsdata/checks.cpp.
dos::Failure CheckUserRoom(UserRun& run, Journal& journal, std::int32_t listed);
// Removes a TEMPFILE.TMP that an earlier run left in the current directory;
// only while the run lock keeps other runs out, since it may be theirs.
dos::Failure RemoveLeftoverTempFile();
// Creates TEMPFILE.TMP, which must not exist, into the journal.
dos::Failure CreateTempFile(Journal& journal);
// Writes the widened records to TEMPFILE.TMP, which is flushed to the disk
// and closed, noting what it wrote for the carry-over (bbsdata/marks.h); on
// the console, a large USERMSGS shows a percentage meanwhile
// (doslib/progress.h), after the line that shows then.
dos::Failure WidenUsers(const UserRun& run, Journal& journal);
// The update message, which the run prints once its areas are written.
void PrintUpdating(const UserRun& run);
// Gives TEMPFILE.TMP, written, USERMSGS's access rights, flushes it to the
// disk and closes it.
dos::Failure CloseTempFile(Journal& journal);
// Puts TEMPFILE.TMP in the place of USERMSGS and commits the journal: from
// then on the run is complete, and errors are warnings followed by
// committed_note (by default, that the areas were added).
// Where the platform lets it, the handle of the old USERMSGS stays open, for
// CarryOverUserMarks (bbsdata/marks.h).
dos::Failure ReplaceUserFile(Journal& journal, std::string_view committed_note = {});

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
