/*
 * Works out what a run over the list would do, prints it and exits with a code that tells whether
 * the run would go through. It first reads the run record and judges any cut-off run, because the
 * sizes used later are those the repair would leave. It then takes the list line by line,
 * numbering new areas on from the old ones, and uses the totals for the USERMSGS widths, the
 * checks before the first write and the disk space. The helpers print findings and raise the
 * shared exit code, from which the closing verdict is chosen.
 */
#include "driver/plan.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "bbsdata/arealist.h"
#include "bbsdata/areas.h"
#include "bbsdata/checks.h"
#include "bbsdata/journal.h"
#include "bbsdata/nouns.h"
#include "bbsdata/recordcheck.h"
#include "bbsdata/repair.h"
#include "bbsdata/runlock.h"
#include "bbsdata/runrecord.h"

#include "bbsdata/users.h"
#include "doslib/bits.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "doslib/linereader.h"
#include "driver/ending.h"
#include "driver/ending.h"
#include "driver/shown.h"

namespace arearoll {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
// Index files have this many names, picked by the area's number modulo 1000, so area 1001 shares
// its file with area 1.
constexpr std::int32_t kIndexNames = 1000;
constexpr std::string_view kSystemDirPath = "BBS\\GLOBAL\\SYSTEM";
constexpr std::string_view kTempBesideUsers = "TEMPFILE.TMP beside USERMSGS: ";

// The exit code of what the plan found.
std::uint8_t g_exit = dos::kExitDone;

void Line(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  dos::PrintText(a);
  dos::PrintText(b);
  dos::PrintText(c);
  dos::PrintText(kLineEnd);
}

// A warning about an area; other, where given, is the area that it names.
void Warn(std::int32_t area, std::string_view what, std::int32_t other = 0) {
  // Zero can stand for "no other" because areas and list lines count from 1.
  dos::PrintNumber("  Warning: area ", area, what);
  if (other != 0) dos::PrintNumber({}, other);
  dos::PrintText(kLineEnd);
  // The codes rise with gravity (0, 1, 255), so taking the larger keeps an earlier refusal in
  // force.
  g_exit = std::max(g_exit, dos::kExitWarned);
}

// A list line whose name or echo tag another area or an earlier line has:
// which one.
void WarnTaken(std::int32_t area, const bbs::ListLine& line) {
  // taken_at is an area number in the two Area cases and a line number of the list in the two Line
  // cases, so the text must match the case.
  switch (line.taken) {
    case bbs::TakenBy::Nothing: return;
    case bbs::TakenBy::AreaName: return Warn(area, ": the name is taken already, by area ", line.taken_at);
    case bbs::TakenBy::LineName: return Warn(area, ": the name is taken already, by line ", line.taken_at);
    case bbs::TakenBy::AreaTag: return Warn(area, ": the echo tag is taken already, by area ", line.taken_at);
    case bbs::TakenBy::LineTag: return Warn(area, ": the echo tag is taken already, by line ", line.taken_at);
  }
}

// One check of the run before its first write, and its result.
void Check(std::string_view what, std::string_view result, bool refused = false) {
  Line("  ", what, result);
  // 255 is the highest code, so it can be set without a comparison. A result that is not refused
  // leaves the code alone, even where its text tells of something unusual.
  if (refused) g_exit = dos::kExitFailed;
}

// A byte count of 64 bits: PrintNumber takes 32.
void PrintSize(std::string_view before, std::int64_t n, std::string_view after) {
  // The largest signed 64-bit value, 9223372036854775807, has 19 digits.
  constexpr int kDigits = 19;
  char digits[kDigits];
  int first = kDigits;
  // Fills the buffer from its end: for 42 the 2 goes to index 18 and the 4 to index 17, and
  // printing starts at 17. The test comes after the body so that 0 still gives one digit. The
  // number must not be negative, which callers ensure by raising a missing file's -1 to 0.
  do {
    const bbs::Records split = bbs::RecordsOf(n, 10);
    digits[--first] = static_cast<char>('0' + split.rest);
    n = split.whole;
  } while (n != 0 && first > 0);
  dos::PrintText(before);
  dos::PrintText(std::string_view(digits + first, static_cast<std::size_t>(kDigits - first)));
  dos::PrintText(after);
}

// An empty file counts as existing. A file that cannot be examined ends the plan instead of
// counting as missing.
bool Exists(std::string_view name) { return ExaminedSize(name) >= 0; }

bool IsDirectory(std::string_view name) {
  dos::SysFileFacts facts{};
  // An error that is not final reads as "no directory" here.
  return EndOnFinal(dos::FileStat(name, &facts)) == dos::DosError::None && facts.exists && facts.directory;
}

// Whether a run could open a data file for writing, or make it; the file
// is examined under its own name, or under in_place where the repair of a
// cut-off run puts that file in its place.
void CheckDataFile(std::string_view base_dir, std::string_view path, std::string_view in_place = {}) {
  const bbs::DataPath name = bbs::DataFilePath(base_dir, path);
  const std::string_view file = in_place.empty() ? name.View() : in_place;
  // The report names the file as the run knows it, even when another name is opened. Without a
  // backslash rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
  const std::string_view short_name = name.View().substr(name.View().rfind('\\') + 1);
  // A missing file is no obstacle as long as the directory for it exists.
  if (!Exists(file)) {
    const bool dir = IsDirectory(bbs::DataFilePath(base_dir, kSystemDirPath).View());
    Check(short_name, dir ? " would be created" : " cannot be created: its directory is missing", !dir);
    return;
  }
  // Opening is the whole test: the handle is closed at once and nothing is written. An error that
  // is not final becomes a refusal in the plan instead of ending it.
  dos::Handle h = dos::FileOpen(file, dos::ShareMode);
  if (h == -1) EndOnFinal(dos::FileLastError());
  if (h != -1) EndOnFinal(dos::FileClose(h));
  Check(short_name, h != -1 ? " opens for writing" : " cannot be opened for writing", h == -1);
}

}  // namespace

// Ends the process on each path. The record in the request is filled once and read again much
// later for the width of USERMSGS, so nothing in between may reuse its room.
void RunPlan(const PlanRequest& request) {
  const std::string_view base_dir = request.base_dir;
  ShowBbsPlace(bbs::DataFilePath(base_dir, bbs::kTreePath).View());
  const bbs::DataPath area_name = bbs::DataFilePath(base_dir, bbs::kAreaFilePath);
  const bbs::DataPath record_path = bbs::DataFilePath(base_dir, bbs::kRunRecordPath);

  // The plan is of the files as the repair of a cut-off run leaves them.
  // Where it takes the run's areas back (a rollback, or a cut-off /UNDO
  // completed), the area file has its old size again and the empty index
  // files that the run made are gone. Its TEMPFILE.TMP is gone after any
  // repair, and an old USERMSGS that DOS kept aside is USERMSGS again where
  // there is no other (beside a new one, it is removed).
  const bbs::Journal* cut = nullptr;
  // Stays null where the repair leaves the run's areas in place. Code below takes old sizes from
  // it, and from the files on disk when it is null.
  const bbs::Journal* taken_back = nullptr;
  const bbs::DataPath user_name = bbs::DataFilePath(base_dir, bbs::kUserFilePath);
  // The file to measure and open. It can become the name kept aside, while user_name remains the
  // name that is reported.
  bbs::DataPath user_file = user_name;
  std::int64_t freed = 0;  // two files of up to 2^31 - 1 bytes each

  bbs::RecordFound found = bbs::RecordFound::Missing;
  dos::DosError e = bbs::ReadRunRecord(record_path.View(), request.record, &found);
  if (e != dos::DosError::None) EndRun(dos::FailureOf(e, "reading", record_path.View()));
  if (found == bbs::RecordFound::Torn) {
    Line("A run would first remove the torn run record ", record_path.View(), ".");
    g_exit = dos::kExitWarned;
  } else if (found == bbs::RecordFound::InProgress) {
    // The order matters: the record must be found fit before it is judged, and judged before the
    // journal decodes it.
    EndOn(bbs::RefuseUnfitRecord(*request.record, base_dir));
    bool refused = false;
    bbs::RepairResult repair;
    EndOn(bbs::JudgeCutOffRun(*request.record, base_dir, &refused, &repair));
    // Everything further down describes the files after a repair, so without one the plan has
    // nothing to build on and stops here.
    if (refused) {
      Line("A run would refuse to repair the cut-off run of ", record_path.View(), ":");
      Line("files changed since it. A run would be refused.");
      dos::SysExit(dos::kExitFailed);
    }
    dos::PrintText("A run would first repair the cut-off run: ");
    bbs::PrintRepairLine(repair);
    dos::PrintText(kLineEnd);
    g_exit = dos::kExitWarned;
    bbs::Journal& journal = bbs::JudgedJournal();
    journal.Decode(*request.record, base_dir);  // judged above: a record this program knows
    cut = &journal;
    // Equal marks mean that the areas go: a run rolled back has both false, a completed /UNDO both
    // true. With one true and the other false, a run was completed or an /UNDO rolled back, and
    // the areas stay.
    if (repair.undo == repair.completed) taken_back = cut;
    freed = std::max<std::int64_t>(ExaminedSize(journal.temp_file.name.View()), 0);
    char aside[bbs::kDataPathBytes + 1];
    if (dos::SysAsideName(user_name.CStr(), aside, sizeof aside) && Exists(aside)) {
      if (!Exists(user_name.View())) {
        user_file = bbs::DataPath(aside);
      } else {
        // The aside file was just seen to exist, so its size cannot be the -1 of a missing one.
        freed += ExaminedSize(aside);
      }
    }
  }

  const std::int64_t area_size = taken_back != nullptr ? std::int64_t{taken_back->area_file.old_size}
                                                       : std::max<std::int64_t>(ExaminedSize(area_name.View()), 0);
  const std::int32_t old_areas = bbs::RecordsOf(area_size, bbs::AreaRecord::kBytes).Count();
  // An empty or missing area file is not opened. The -1 then means that there are no old areas to
  // compare with, and the closing code further down skips it.
  dos::Handle areas = area_size > 0 ? dos::FileOpen(area_name.View(), dos::ReadShareMode) : dos::Handle{-1};
  if (area_size > 0 && areas == -1) EndRun(dos::FailureOf(dos::FileLastError(), "opening", area_name.View()));
  const bbs::DataPath echo_name = bbs::DataFilePath(base_dir, bbs::kEchoFilePath);
  const bbs::ListOptions& options = request.options;
  // Old tags matter only when /NEW has to compare tags. In other cases the size stays 0, so
  // ECHOS.DAT is not opened here and the reader gets no old tags.
  const std::int64_t echo_size =
      !options.new_only || !options.tags ? 0
      : taken_back != nullptr            ? std::int64_t{taken_back->echo_file.old_size}
                                         : std::max<std::int64_t>(ExaminedSize(echo_name.View()), 0);
  dos::Handle echoes = echo_size > 0 ? dos::FileOpen(echo_name.View(), dos::ReadShareMode) : dos::Handle{-1};
  if (echo_size > 0 && echoes == -1) EndRun(dos::FailureOf(dos::FileLastError(), "opening", echo_name.View()));

  dos::Handle list = dos::FileOpen(request.list_path, dos::ReadShareMode);
  if (list == -1) EndRun(dos::FailureOf(dos::FileLastError(), "opening", request.list_path));
  dos::Failure judged_index;
  const bbs::IndexDirectory index_dir = bbs::JudgeIndexDirectory(base_dir, &judged_index);
  EndOn(judged_index);
  const bool index_writable = index_dir == bbs::IndexDirectory::Writable;
  dos::PrintCount("MSGBASES.DAT holds ", old_areas, bbs::kAreasNoun, ". A run would add:");
  dos::PrintText(kLineEnd);
  bbs::ListSources sources;
  sources.list = list;
  sources.list_path = request.list_path;
  sources.areas = areas;
  sources.area_path = area_name.View();
  sources.old_areas = old_areas;
  sources.echoes = echoes;
  sources.echo_path = echo_name.View();
  sources.old_tags = bbs::RecordsOf(echo_size, bbs::EchoTagRecord::kBytes).Count();
  // A copy, so that judge can be set while options stays as the caller gave it.
  bbs::ListOptions judged = options;
  judged.judge = true;
  bbs::ListReader reader(sources, judged);
  bbs::ListLine line;
  std::int32_t area = old_areas;
  std::int32_t blank = 0;
  std::int32_t skipped = 0;
  // Only a line that adds an area moves the number on. With 120 old areas, a list of two new names
  // and a blank line gives areas 121 and 122, and a blank count of 1.
  while (reader.Next(line)) {
    if (line.byte_order_mark) Line("The list starts with a UTF-8 byte-order mark (EF BB BF), which a run drops.");
    if (line.Refused()) {
      Line(bbs::RefusedLineText(line).View());
      // The plan is already a refusal, but reading goes on so that later lines are reported too.
      g_exit = dos::kExitFailed;
      continue;
    }
    if (!line.entry) {
      ++blank;
      continue;
    }
    if (!line.adds) {
      // Counting goes on after the naming stops, because PrintMoreSkipped needs the total.
      if (++skipped <= bbs::kSkippedNamed) bbs::PrintSkipped(line);
      continue;
    }
    ++area;
    // The number has already been raised for this line. With 6550 old areas and four new ones the
    // loop stops at 6554 and listed becomes 4, so the limit check below sees the excess.
    if (line.past_limit) {
      dos::PrintNumber("Line ", line.number, " would add an area past the limit of 6553: a run reads no further.");
      dos::PrintText(kLineEnd);
      break;
    }
    const bbs::AreaRecord& record = line.record;
    // A view of the whole fixed-width field, padding included. Printing cuts it after the last
    // byte that is not a space, and an all-space field gives an empty name, since npos + 1 is 0.
    const std::string_view stored(reinterpret_cast<const char*>(record.bytes) + bbs::AreaRecord::kAreaName,
                                  bbs::AreaRecord::kAreaNameSize);
    const bbs::DataPath index = bbs::IndexFileName(base_dir, area);
    // A thousand areas in a row use each index name once: with 200 old areas, 201 to 1200 cover
    // them all. Checking later ones would repeat the same paths.
    if (bbs::kJudgesLinks && area <= old_areas + kIndexNames) EndOn(bbs::CheckWay(index.View()));
    const std::int64_t index_size = ExaminedSize(index.View());
    // A file with content counts as existing. An empty one does too, unless it is among those the
    // taken-back run had planned, since the repair would remove it first.
    const bool index_exists =
        index_size > 0 || (index_size == 0 && (taken_back == nullptr || !taken_back->IndexPlanned(area % kIndexNames)));
    dos::PrintNumber("Area ", area, ": \"");
    PrintName(stored.substr(0, stored.find_last_not_of(' ') + 1));
    dos::PrintText("\", ");
    dos::PrintText(index.View().substr(index.View().rfind('\\') + 1));
    dos::PrintText(index_exists ? " exists"
                   : index_dir == bbs::IndexDirectory::Missing ? " cannot be created"
                   : index_writable ? " would be created"
                                    : " cannot be made: its directory is not writable");
    // The run goes through without the index file, and says so.
    if (!index_exists && !index_writable) g_exit = std::max(g_exit, dos::kExitWarned);
    if (options.tags) {
      const bbs::EchoTagRecord tag = bbs::TagOf(line, area);
      const std::string_view text(reinterpret_cast<const char*>(tag.bytes) + bbs::EchoTagRecord::kEchoTag,
                                  bbs::EchoTagRecord::kEchoTagSize);
      dos::PrintText(", echo tag \"");
      PrintName(text.substr(0, text.find_last_not_of(' ') + 1));
      dos::PrintText("\"");
    }
    dos::PrintText(kLineEnd);
    WarnTaken(area, line);
    if (line.name_taken != bbs::TakenBy::Nothing) {
      bbs::PrintNameAlso(line, area);
      // PrintNameAlso cannot reach this file's exit code, so it is raised here.
      g_exit = std::max(g_exit, dos::kExitWarned);
    }
    if (line.name_cut) {
      dos::PrintNumber("  Warning: line ", line.number, " is cut to 60 bytes: area ");
      dos::PrintNumber({}, area, " is named \"");
      PrintName(stored.substr(0, stored.find_last_not_of(' ') + 1));
      Line("\".");
      g_exit = std::max(g_exit, dos::kExitWarned);
    }
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second. Either way they are found.
    if (std::any_of(stored.begin(), stored.end(), [](char c) { return c < ' ' || c > '~'; })) {
      Warn(area, ": the name has bytes outside printable ASCII");
    }
    if (area > kIndexNames && index_exists) Warn(area, ": its index file is an earlier area's");
  }
  bbs::PrintMoreSkipped(skipped);
  // The loop ends in the same way at the end of the list and on a failed read, so this must be
  // asked before the totals are used.
  EndOn(reader.Failed());
  EndOnFinal(dos::FileClose(list));
  if (areas != -1) EndOnFinal(dos::FileClose(areas));
  if (echoes != -1) EndOnFinal(dos::FileClose(echoes));
  const std::int32_t listed = area - old_areas;
  dos::PrintCount({}, listed, bbs::kAreasNoun, ", ");
  dos::PrintCount({}, blank, bbs::kBlankLinesNoun);
  dos::PrintText(kLineEnd);

  // The done record that the run judges USERMSGS's width by: a repair that
  // completes a run, or rolls back an /UNDO, leaves that run's done record;
  // one that takes a run back leaves none.
  const bool done_record = found == bbs::RecordFound::Done || (cut != nullptr && taken_back == nullptr);
  const std::int64_t user_size = std::max<std::int64_t>(ExaminedSize(user_file.View()), 0);
  const std::int32_t old_length = bbs::UserReadRecord::Bytes(old_areas);
  const std::int32_t new_length = bbs::UserReadRecord::Bytes(area);
  // Users are counted by the old record length, and bytes beyond the last whole record are the
  // rest. If records were 40 bytes, a file of 410 would give 10 users and a rest of 10.
  const bbs::Records user_records = bbs::RecordsOf(user_size, old_length);
  const std::int32_t users = user_records.Count();
  bbs::RoomFacts room;
  room.user_path = user_name.View();
  room.user_size = user_size;
  room.old_areas = old_areas;
  room.listed = listed;
  room.last_run_areas = bbs::DoneRunAreas(done_record ? request.record : nullptr);
  room.freed = freed;
  bbs::UserWidth width;
  // A failed check is kept as a mark here and reported among the checks below, so the plan goes on
  // to its end.
  const bool other_width = static_cast<bool>(bbs::CheckUserWidth(room, &width));
  dos::PrintCount("USERMSGS: ", users, bbs::kUsersNoun, ", records of ");
  dos::PrintNumber({}, old_length, " -> ");
  dos::PrintNumber({}, new_length, " bytes, ");
  PrintSize({}, user_size, " -> ");
  // The product needs 64 bits: a million users at 3000 bytes each is past what 32 signed bits
  // hold.
  PrintSize({}, users * std::int64_t{new_length}, " bytes.");
  dos::PrintText(kLineEnd);
  // When the records have another width, the rest comes from dividing by the wrong length and says
  // nothing about a partial record.
  if (user_records.rest != 0 && !width.other) {
    dos::PrintCount("  Warning: a run drops the partial user record of ", user_records.rest, bbs::kBytesNoun,
                    " at its end");
    dos::PrintText(kLineEnd);
    g_exit = std::max(g_exit, dos::kExitWarned);
  }

  Line("Checks before the first write:");
  CheckDataFile(base_dir, bbs::kAreaFilePath);
  CheckDataFile(base_dir, bbs::kEchoFilePath);
  // Opened under the aside name where the repair would put that file back, but reported as
  // USERMSGS.
  CheckDataFile(base_dir, bbs::kUserFilePath, user_file.View());
  const bool within = !bbs::CheckAreaLimit(room);
  Check("The area limit of 6553: ", within ? "kept" : "passed", !within);
  // Two counts go on one line, which Check cannot print, so the refusal is set by hand.
  if (other_width) {
    dos::PrintText("  ");
    dos::PrintCount(bbs::kWidthText, width.areas, bbs::kAreasNoun, "; ");
    dos::PrintCount(bbs::kAreaCountText, old_areas, bbs::kAreasNoun);
    dos::PrintText(kLineEnd);
    g_exit = dos::kExitFailed;
  }
  if (bbs::CheckUsersDivisible(room)) Check("User records without areas: ", "cannot be divided", true);
  const dos::Failure beside = bbs::CheckTempBeside(room);
  if (beside.Error() == dos::DosError::PathNotFound) {
    // A directory on the way is missing: no disk to compare.
    const bbs::DataPath system_dir = bbs::DataFilePath(base_dir, kSystemDirPath);
    // If the system directory is there, the missing one must be the current directory.
    const bool here = IsDirectory(system_dir.View());
    dos::PrintText("  ");
    dos::PrintText(kTempBesideUsers);
    Line(here ? "the current directory" : "the directory ", here ? "" : system_dir.View(), " is missing");
    g_exit = dos::kExitFailed;
  } else {
    Check(kTempBesideUsers, beside ? "on another disk" : "on the same disk", static_cast<bool>(beside));
  }
  bbs::DataPath temp_here;
  // A TEMPFILE.TMP of the cut-off run in the current directory is removed by the repair and
  // already counted in freed, so it is not reported as a leftover.
  const bool cut_temp_here = cut != nullptr && bbs::TempPathHere(temp_here) == dos::DosError::None &&
                             dos::SameIgnoringCase(temp_here.View(), cut->temp_path.View());
  if (!cut_temp_here && Exists(bbs::kTempFileName)) {
    if (const dos::Failure f = bbs::CheckRegularFile(bbs::kTempFileName)) {
      // Something other than a regular file is a finding of the plan; any other failure means that
      // the name could not be judged, and ends it.
      if (f.Error() != dos::DosError::NotRegularFile) EndRun(f);
      Line("  ", bbs::kTempFileName, " is not a regular file");
      g_exit = dos::kExitFailed;
    } else {
      // A leftover does not change the exit code.
      Check("TEMPFILE.TMP: ", "a leftover, which a run would remove");
    }
  }
  std::int32_t free_bytes = 0;
  // Past the limit the space is worked out as if no area were added.
  room.listed = within ? listed : 0;
  const std::int64_t needed = bbs::SpaceNeeded(users, old_areas, room.listed);
  const bool room_left = !bbs::CheckSpace(room, needed, &free_bytes);
  // The figure shown includes what the repair frees. It is added in 64 bits and held to what
  // PrintNumber takes: 2,000,000,000 free and 500,000,000 freed show as 2,147,483,647.
  free_bytes = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{free_bytes} + freed, INT32_MAX));
  PrintSize("  Space: ", needed,
            " bytes needed (the widened USERMSGS in TEMPFILE.TMP, the new records and tags, a reserve), ");
  dos::PrintNumber({}, free_bytes, room_left ? " free" : " free: too little");
  dos::PrintText(kLineEnd);
  if (!room_left) g_exit = dos::kExitFailed;
  if (const dos::Failure made = bbs::CheckTempCreatable()) {
    Line("  TEMPFILE.TMP cannot be made in the current directory (", dos::ErrorText(made.Error()), ")");
    g_exit = dos::kExitFailed;
  }
  // A run holding the run lock: this one would wait for it.
  dos::Failure probe;
  const bbs::RunLock lock = bbs::ProbeRunLock(area_name.View(), &probe);
  EndOn(probe);
  // None of these results refuses by itself. Missing lock support matters only together with a
  // cut-off run, which is tested next.
  Check("The run lock: ", lock == bbs::RunLock::Held          ? "held by another run; a run would wait for it"
                          : lock == bbs::RunLock::Unsupported ? "not to be had on these files"
                                                              : "free");
  // Judged from the record as it was read at the start, before any repair.
  const bool cut_off = found == bbs::RecordFound::InProgress || found == bbs::RecordFound::Torn;
  if (bbs::CheckCutOffRunLocked(cut_off, lock != bbs::RunLock::Unsupported, record_path.View())) {
    // Without the lock nothing tells a cut-off run from one still going.
    Check("The run record: ", "left by a cut-off run, which a run without the run lock refuses (arearoll /REPAIR)",
          true);
  } else {
    Check("The run record: ", found == bbs::RecordFound::Missing ? "none"
                              : found == bbs::RecordFound::Done ? "of a finished run, which /UNDO could take back"
                                                                : "left by a cut-off run, which a run would repair first");
  }
  // Must come after the last check, since the sentence and the exit code are both taken from the
  // same value.
  Line(g_exit == dos::kExitDone ? "A run would go through."
       : g_exit == dos::kExitWarned ? "A run would go through, with warnings."
                                    : "A run would be refused.");
  dos::SysExit(g_exit);
}

}  // namespace arearoll
