#include "driver/check.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "bbsdata/arealist.h"
#include "bbsdata/checks.h"
#include "bbsdata/duplicates.h"
#include "bbsdata/journal.h"
#include "bbsdata/nouns.h"
#include "bbsdata/paths.h"
#include "bbsdata/records.h"
#include "bbsdata/repair.h"
#include "bbsdata/runlock.h"
#include "bbsdata/runrecord.h"

#include "bbsdata/users.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "driver/ending.h"
#include "driver/shown.h"
#include "platform/sys.h"

namespace arearoll {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kMidRun = "A run holds the run lock: the files are mid-run; nothing judged.";
constexpr std::string_view kCutOffRun = "A cut-off run: the next run, or arearoll /REPAIR, puts it right";
constexpr std::int32_t kIndexNames = 1000;
// Where DOS keeps the old USERMSGS while the new one takes its name.
constexpr std::string_view kUserAsidePath = "BBS\\GLOBAL\\SYSTEM\\USERMSGS.$$$";
// Missing index files named in the table; the rest are counted.
constexpr std::int32_t kNamedMissing = 3;
// Area counts named that would divide USERMSGS into whole records.
constexpr std::int32_t kNamedTraces = 3;

// How bad what the check found is: the exit code.
std::uint8_t g_exit = dos::kExitDone;

void Found(std::uint8_t exit_code) { g_exit = std::max(g_exit, exit_code); }

void EndRow() { dos::PrintText(kLineEnd); }

// Each row of the table is checked by a function of its own, kept out of
// line ([[gnu::noinline]]): inlined into RunCheck, they take more room in
// the DOS build.

// Areas that have what a lower-numbered area has, in pairs after before
// ("area 9" what "area 6"); past the first few, a count.
[[gnu::noinline]] void PrintShared(const bbs::Duplicates& found, std::string_view before, std::string_view what) {
  for (std::int32_t i = 0; i < std::min<std::int32_t>(found.count, bbs::Duplicates::kNamed); ++i) {
    dos::PrintNumber(i == 0 ? before : ", area ", found.named[i].area, what);
    dos::PrintNumber({}, found.named[i].first);
  }
  if (found.count > bbs::Duplicates::kNamed) dos::PrintNumber(" and ", found.count - bbs::Duplicates::kNamed, " more");
}

// Two areas of one name, or of one echo tag, on the row of their file: a
// warning.
[[gnu::noinline]] void PrintDuplicates(const bbs::Duplicates& found, std::string_view what) {
  if (found.count == 0) return;
  PrintShared(found, "; area ", what);
  Found(dos::kExitWarned);
}

// Two areas of one name, each under an echo tag of its own, as a hub's list
// gives them: a row of its own, which is no warning.
[[gnu::noinline]] void PrintNamesApart(const bbs::Duplicates& found) {
  if (found.count == 0) return;
  PrintShared(found, "Names:     area ", " has the name of area ");
  dos::PrintText(found.count == 1 ? ", under an echo tag of its own" : ", each under an echo tag of its own");
  EndRow();
}

// The echo tags: those naming no area, and tags of an area tagged before,
// by a bitmap of area numbers in one stream buffer; the tags are read in
// blocks into the other, one after the other from the first.
[[gnu::noinline]] void CheckTags(std::string_view name, std::int32_t areas, std::int32_t tags,
                                 const bbs::Duplicates& duplicates) {
  std::span<std::uint8_t> seen = bbs::StreamBuffer(0);
  std::fill(seen.begin(), seen.end(), std::uint8_t{0});
  std::span<std::uint8_t> block = bbs::StreamBuffer(1);
  const auto per_block = static_cast<std::int32_t>(block.size() / bbs::EchoTagRecord::kBytes);
  std::int32_t dangling = 0;
  std::int32_t twice = 0;
  dos::Handle h = tags > 0 ? dos::FileOpen(name, dos::ReadShareMode) : dos::Handle{-1};
  if (tags > 0 && h == -1) EndRun(dos::FailureOf(dos::FileLastError(), "opening", name));
  for (std::int32_t left = tags, n = 0; left > 0; left -= n) {
    n = std::min(per_block, left);
    std::span<std::uint8_t> bytes = block.first(static_cast<std::size_t>(n) * bbs::EchoTagRecord::kBytes);
    dos::IoResult r = left == tags ? dos::FileReadAt(h, 0, bytes) : dos::FileRead(h, bytes);
    if (r.error == dos::DosError::None && r.bytes != bytes.size()) r.error = dos::DosError::DeviceIo;
    if (r.error != dos::DosError::None) EndRun(dos::FailureOf(r.error, "reading", name));
    for (std::size_t at = 0; at < bytes.size(); at += bbs::EchoTagRecord::kBytes) {
      const std::uint16_t area = bbs::GetWord(bytes.subspan(at), bbs::EchoTagRecord::kAreaNumber);
      if (area < 1 || area > areas || area / 8u >= seen.size()) {
        ++dangling;
        continue;
      }
      const auto bit = static_cast<std::uint8_t>(1u << (area % 8u));
      if ((seen[area / 8u] & bit) != 0) ++twice;
      seen[area / 8u] = static_cast<std::uint8_t>(seen[area / 8u] | bit);
    }
  }
  if (h != -1) EndOnFinal(dos::FileClose(h));
  dos::PrintNumber("Echo tags: ", tags);
  if (dangling > 0) {
    dos::PrintNumber("; ", dangling, " naming no area");
    Found(dos::kExitFailed);
  }
  if (twice > 0) {
    dos::PrintNumber("; ", twice, " more for areas tagged already");
    Found(dos::kExitWarned);
  }
  PrintDuplicates(duplicates, " has the echo tag of area ");
  EndRow();
}

// USERMSGS: a whole number of records of 5 bytes an area. Records of
// another width, as a run judges them (JudgeUserWidth), are damage that a
// run refuses. Past other whole records, the area counts nearest to the
// area file's that would divide USERMSGS are named as the trace of a run
// for another number of areas; without one, the end is a record cut short.
[[gnu::noinline]] void CheckUsers(std::string_view name, std::int32_t areas, std::int32_t last_run_areas) {
  dos::PrintText("Users:     ");
  if (areas > bbs::kMaxAreas) {
    dos::PrintText("not judged beside so many areas");
    EndRow();
    return;
  }
  const std::int64_t size = std::max<std::int64_t>(ExaminedSize(name), 0);
  const std::int32_t length = bbs::UserReadRecord::Bytes(areas);
  const bbs::Records records = bbs::RecordsOf(size, length);
  const bbs::UserWidth width = bbs::JudgeUserWidth(size, areas, last_run_areas);
  dos::PrintCount({}, records.Count(), bbs::kRecordsNoun, " of ");
  dos::PrintNumber({}, length, " bytes (");
  dos::PrintCount({}, areas, bbs::kAreasNoun, ")");
  if (width.other) {
    dos::PrintCount("; the records are of ", width.areas, bbs::kAreasNoun, ", not ");
    dos::PrintNumber({}, areas);
    Found(dos::kExitFailed);
    EndRow();
    return;
  }
  if (length == 0 ? size == 0 : records.rest == 0) {
    EndRow();
    return;
  }
  // Records of n areas divide USERMSGS where n divides its 5-byte entries;
  // those counted in 32 bits (any file on DOS) are divided at once.
  const bbs::Records entries = bbs::RecordsOf(size, bbs::UserReadRecord::kBytesPerArea);
  const std::int32_t short_entries = entries.whole <= INT32_MAX ? entries.Count() : 0;
  std::int32_t traces[kNamedTraces] = {};
  std::int32_t found = 0;
  for (std::int32_t distance = 1; distance < bbs::kMaxAreas && found < kNamedTraces && entries.rest == 0;
       ++distance) {
    for (std::int32_t n : {areas - distance, areas + distance}) {
      if (n >= 1 && n <= bbs::kMaxAreas && found < kNamedTraces &&
          (short_entries != 0 ? short_entries % n : bbs::RecordsOf(entries.whole, n).rest) == 0) {
        traces[found++] = n;
      }
    }
  }
  const auto partial =
      static_cast<std::int32_t>(length == 0 ? std::min<std::int64_t>(size, INT32_MAX) : records.rest);
  if (found > 0) {
    dos::PrintCount(", and ", partial, bbs::kBytesNoun, " past them; the size would divide into whole records of ");
  }
  for (std::int32_t i = 0; i < found; ++i) dos::PrintNumber(i == 0 ? "" : i + 1 < found ? ", " : " or ", traces[i]);
  if (found > 0) dos::PrintText(found == 1 && traces[0] == 1 ? bbs::kAreasNoun.one : bbs::kAreasNoun.many);
  if (found == 0) dos::PrintCount(", and a partial record of ", partial, bbs::kBytesNoun);
  Found(found == 0 && length != 0 ? dos::kExitWarned : dos::kExitFailed);
  EndRow();
}

[[gnu::noinline]] void CheckIndexFiles(std::string_view base_dir, std::int32_t areas) {
  std::int32_t missing = 0;
  dos::PrintText("Indexes:   ");
  for (std::int32_t area = 1; area <= std::min(areas, kIndexNames); ++area) {
    const bbs::DataPath index = bbs::IndexFileName(base_dir, area);
    if (ExaminedSize(index.View()) >= 0) continue;
    if (++missing <= kNamedMissing) {
      dos::PrintText(missing == 1 ? "missing " : " ");
      dos::PrintText(index.View().substr(index.View().rfind('\\') + 1));
    }
  }
  if (missing == 0) dos::PrintText("none missing");
  if (missing > kNamedMissing) dos::PrintNumber(" and ", missing - kNamedMissing, " more");
  if (missing > 0) Found(dos::kExitWarned);
  EndRow();
}

// A cut-off run's record is named with what the repair makes of it: one that
// it would refuse is of a run whose files have changed since.
[[gnu::noinline]] void CheckLeftovers(std::string_view base_dir, bbs::RecordFound found, bool refused) {
  dos::PrintText("Leftovers:");
  bool any = false;
  const bbs::DataPath aside = bbs::DataFilePath(base_dir, kUserAsidePath);
  for (std::string_view name : {bbs::kTempFileName, aside.View()}) {
    if (ExaminedSize(name) < 0) continue;
    dos::PrintText(" ");
    dos::PrintText(name);
    any = true;
  }
  if (found == bbs::RecordFound::InProgress || found == bbs::RecordFound::Torn) {
    dos::PrintText(any ? "; the record of a cut-off run, " : " the record of a cut-off run, ");
    dos::PrintText(bbs::DataFilePath(base_dir, bbs::kRunRecordPath).View());
    // Without the run lock the next run cannot tell it from a run going on.
    dos::PrintText(refused ? ", which a repair refuses: files changed since it"
                           : ": the next run repairs it, or arearoll /REPAIR where the files have no locks");
    any = true;
  }
  if (any) Found(dos::kExitWarned);
  else dos::PrintText(" none");
  EndRow();
}

// The journal of the cut-off run of record where the repair would take it,
// after a line on what the repair would do; null where it would refuse.
[[gnu::noinline]] const bbs::Journal* JudgeCutOffRun(std::string_view base_dir, const bbs::RunRecord& record,
                                                     bool* refused, bbs::RepairResult* repair) {
  EndOn(bbs::JudgeCutOffRun(record, base_dir, refused, repair));
  if (*refused) return nullptr;
  dos::PrintText("Judged as the repair would leave them: ");
  bbs::PrintRepairLine(*repair);
  EndRow();
  // The judging leaves the record decoded in the judged journal.
  return &bbs::JudgedJournal();
}

}  // namespace

void RunCheck(std::string_view base_dir, bbs::RunRecord& record) {
  // Without the tree there is no BBS to judge, only missing files.
  const bbs::DataPath tree = bbs::DataFilePath(base_dir, bbs::kTreePath);
  ShowBbsPlace(tree.View());
  dos::SysFileFacts facts{};
  const dos::DosError e = dos::FileStat(tree.View(), &facts);
  if (e != dos::DosError::None) EndRun(dos::FailureOf(e, "examining", tree.View()));
  if (!facts.exists || !facts.directory) {
    dos::PrintText("No BBS here: no directory ");
    dos::PrintText(tree.View());
    EndRow();
    dos::SysExit(dos::kExitFailed);
  }
  const bbs::DataPath area_name = bbs::DataFilePath(base_dir, bbs::kAreaFilePath);
  // Where locks are not to be had, nothing tells, and the files are judged.
  dos::Failure probe;
  const bbs::RunLock lock = bbs::ProbeRunLock(area_name.View(), &probe);
  EndOn(probe);
  if (lock == bbs::RunLock::Held) {
    dos::PrintText(kMidRun);
    EndRow();
    dos::SysExit(dos::kExitWarned);
  }
  const bbs::DataPath record_path = bbs::DataFilePath(base_dir, bbs::kRunRecordPath);
  bbs::RecordFound found = bbs::RecordFound::Missing;
  const dos::DosError record_error = bbs::ReadRunRecord(record_path.View(), &record, &found);
  if (record_error != dos::DosError::None) EndRun(dos::FailureOf(record_error, "reading", record_path.View()));

  // Beside the record of a cut-off run that the repair would take, the files
  // are judged as the repair would leave them: what the run left half done
  // is no damage. A repair that takes the run back leaves the area and
  // echo-tag files of their old sizes; one that completes it, or that rolls
  // back an /UNDO, leaves that run's done record. An old USERMSGS that DOS
  // kept aside (dos::SysAsideName) is USERMSGS again where there is no other.
  bool refused = false;
  bbs::RepairResult repair;
  const bbs::Journal* cut =
      found == bbs::RecordFound::InProgress ? JudgeCutOffRun(base_dir, record, &refused, &repair) : nullptr;
  const bool taken_back = cut != nullptr && repair.undo == repair.completed;
  const bbs::DataPath echo_name = bbs::DataFilePath(base_dir, bbs::kEchoFilePath);
  const bbs::Records records = bbs::RecordsOf(
      taken_back ? std::int64_t{cut->area_file.old_size} : ExaminedSize(area_name.View()), bbs::AreaRecord::kBytes);
  const std::int32_t tags = bbs::RecordsOf(
      taken_back ? std::int64_t{cut->echo_file.old_size} : ExaminedSize(echo_name.View()), bbs::EchoTagRecord::kBytes)
      .Count();
  const bbs::DataPath user_name = bbs::DataFilePath(base_dir, bbs::kUserFilePath);
  char aside[bbs::kDataPathBytes + 1];
  const bool aside_is_users = cut != nullptr && dos::SysAsideName(user_name.CStr(), aside, sizeof aside) &&
                              ExaminedSize(user_name.View()) < 0 && ExaminedSize(aside) >= 0;
  const bool done_record = found == bbs::RecordFound::Done || (cut != nullptr && !taken_back);

  const std::int32_t areas = records.Count();
  bbs::SharedNames shared;
  // Beside more areas than the system holds, no name is judged.
  if (areas <= bbs::kMaxAreas) {
    EndOn(bbs::FindDuplicates(area_name.View(), areas, echo_name.View(), tags, shared));
  }
  dos::PrintCount("Areas:     ", areas, bbs::kWholeRecordsNoun);
  if (areas > bbs::kMaxAreas) {
    dos::PrintText(", more than the 6553 that the system holds");
    Found(dos::kExitFailed);
  }
  if (records.rest != 0) {
    dos::PrintCount(", and a partial record of ", records.rest, bbs::kBytesNoun);
    Found(dos::kExitWarned);
  }
  PrintDuplicates(shared.names, " has the name of area ");
  EndRow();
  PrintNamesApart(shared.names_tagged_apart);
  CheckTags(echo_name.View(), areas, tags, shared.tags);
  CheckUsers(aside_is_users ? std::string_view(aside) : user_name.View(), areas,
             bbs::DoneRunAreas(done_record ? &record : nullptr));
  CheckIndexFiles(base_dir, areas);
  CheckLeftovers(base_dir, found, refused);
  dos::PrintText(g_exit == dos::kExitDone     ? "All files agree."
                 : g_exit == dos::kExitFailed ? "Damage: the files disagree."
                 : cut != nullptr             ? kCutOffRun
                                              : "Warnings only.");
  EndRow();
  dos::SysExit(g_exit);
}

}  // namespace arearoll
