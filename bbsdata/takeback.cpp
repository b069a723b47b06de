#include "bbsdata/takeback.h"

#include <algorithm>
#include <span>

#include "bbsdata/checks.h"
#include "bbsdata/marks.h"
#include "bbsdata/nouns.h"
#include "bbsdata/recordcheck.h"
#include "bbsdata/repair.h"
#include "bbsdata/runrecord.h"
#include "bbsdata/users.h"
#include "doslib/bits.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "doslib/fixedtext.h"

namespace bbs {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kNothingToTakeBack = "No run to take back.";
constexpr std::string_view kCutOffFirst = "/UNDO would first repair the cut-off run: ";
constexpr std::string_view kTornFirst = "/UNDO would first remove the torn run record ";
constexpr std::string_view kRepairRefused = "/UNDO would refuse to repair the cut-off run of ";
constexpr std::string_view kRepairRefusedWhy = ":\r\nfiles changed since it. /UNDO would be refused.\r\n";
constexpr std::string_view kRecordLineEnd = ".\r\n";
constexpr std::string_view kCutOffUnlocked =
    "/UNDO would refuse the record of a cut-off run: without the run lock nothing tells it from a run still "
    "going (arearoll /REPAIR).";
constexpr std::string_view kTakingBack = "Taking them back...";
constexpr std::string_view kUndoCommitted =
    "USERMSGS is narrowed; the next run finishes the undo.";
constexpr std::string_view kDone = "Done.";
constexpr std::string_view kUndoFinished = "The last run is taken back.";

// The done run of the record.

// The first failure of the judging, or its refusal: every step after it is
// left out.
dos::Failure g_failure;

// Nothing is changed then: the last run stays, to be taken back once the
// sysop has looked at the file.
void Refuse(std::string_view file) {
  dos::KeepFirst(&g_failure, dos::DosError::MovedOnSinceRun, "taking back the last run at", file);
}

// The size of name, -1 when it is missing.
std::int64_t Size(std::string_view name) {
  std::int64_t size = -1;
  if (dos::Failure f = SizeOf(name, &size)) {
    if (!g_failure) g_failure = f;
  }
  return size;
}

// The CRC of the bytes of name from start to end.
std::uint32_t CrcOf(std::string_view name, std::int32_t start, std::int32_t end) {
  dos::Handle h = dos::FileOpen(name, dos::ReadShareMode);
  if (h == -1) {
    dos::KeepFirst(&g_failure, dos::FileLastError(), "opening", name);
    return 0;
  }
  std::uint8_t block[AreaRecord::kBytes];
  std::uint32_t crc = 0;
  for (std::int32_t at = start; at < end; at += AreaRecord::kBytes) {
    std::span<std::uint8_t> bytes(block, static_cast<std::size_t>(std::min<std::int32_t>(AreaRecord::kBytes, end - at)));
    dos::IoResult r = dos::FileReadAt(h, at, bytes);
    if (r.error == dos::DosError::None && r.bytes != bytes.size()) r.error = dos::DosError::DeviceIo;
    if (r.error != dos::DosError::None) {
      dos::KeepFirst(&g_failure, r.error, "reading", name);
      break;
    }
    crc = dos::Crc32(crc, bytes);
  }
  const dos::DosError e = dos::FileClose(h);
  dos::KeepFirst(&g_failure, dos::IsFinal(e) ? e : dos::DosError::None, nullptr);
  return crc;
}

// The added records of a file: it must end where the run left it, with the
// bytes that the run wrote past old_end.
void CheckAdded(const TrackedFile& file, std::int32_t old_end, std::int32_t end, std::uint32_t crc) {
  const std::int64_t size = std::max<std::int64_t>(Size(file.name.View()), 0);
  if (g_failure) return;
  if (size != end || (end > old_end && CrcOf(file.name.View(), old_end, end) != crc)) Refuse(file.name.View());
}

// The users of USERMSGS of size bytes, in records as wide as the run left
// them; narrowing to no areas at all would lose every user.
std::int32_t UsersOf(const Journal& taken, std::int64_t measured) {
  const std::int32_t wide = UserReadRecord::Bytes(taken.old_areas + taken.new_areas);
  // No run leaves a USERMSGS past the 32-bit offsets of DOS.
  if (measured > INT32_MAX) {
    Refuse(taken.user_file.name.View());
    return 0;
  }
  const std::int32_t size = measured < 0 ? 0 : static_cast<std::int32_t>(measured);
  if (wide == 0 ? size != 0 : size % wide != 0) Refuse(taken.user_file.name.View());
  const std::int32_t users = wide == 0 ? 0 : size / wide;
  if (taken.old_areas == 0 && users != 0) Refuse(taken.user_file.name.View());
  return users;
}

// Removes a file that the run made, once the undo has left it empty; only
// an error that no caller passes over counts.
dos::Failure RemoveIfEmpty(const TrackedFile& file) {
  std::int64_t size = -1;
  if (!file.created) return {};
  if (dos::Failure f = SizeOf(file.name.View(), &size)) return f;
  return size == 0 ? dos::FinalFailure(dos::FileDelete(file.name.View())) : dos::Failure();
}

// What /UNDO does first with the record of a cut-off run, for a plan: it
// repairs the run as any run does, and then takes back what the repair
// leaves. The record as the repair leaves it: a done one, or none (*found);
// *refused when /UNDO would be refused, which it says.
dos::Failure JudgeRepairFirst(const Journal& journal, RunRecord& record, RecordFound* found, bool* refused) {
  const std::string_view path = journal.record_path.View();
  const DataPath area_path = DataFilePath(journal.base_dir.View(), kAreaFilePath);
  dos::Failure failure;
  const bool locked = ProbeRunLock(area_path.View(), &failure) != RunLock::Unsupported;
  if (failure) return failure;
  if (CheckCutOffRunLocked(true, locked, path)) {
    dos::PrintText(kCutOffUnlocked);
    dos::PrintText(kLineEnd);
    *refused = true;
    return {};
  }
  if (*found == RecordFound::Torn) {
    dos::PrintText(kTornFirst);
    dos::PrintText(path);
    dos::PrintText(kRecordLineEnd);
    *found = RecordFound::Missing;
    return {};
  }
  RepairResult repair;
  if (dos::Failure f = JudgeCutOffRun(record, journal.base_dir.View(), refused, &repair)) return f;
  if (*refused) {
    dos::PrintText(kRepairRefused);
    dos::PrintText(path);
    dos::PrintText(kRepairRefusedWhy);
    return {};
  }
  dos::PrintText(kCutOffFirst);
  PrintRepairLine(repair);
  dos::PrintText(kLineEnd);
  // A run rolled back, or an /UNDO completed, leaves no run to take back.
  *found = RecordFound::Missing;
  if (repair.undo == repair.completed) return {};
  std::span<std::uint8_t> b(record.bytes);
  if (repair.undo) std::fill(b.begin() + RunRecord::kUndoUserSize, b.begin() + RunRecord::kChecksum, std::uint8_t{0});
  PutWord(b, RunRecord::kState, RunRecord::kDone);
  PutWord(b, RunRecord::kKind, RunRecord::kAddAreas);
  SignRunRecord(record);
  *found = RecordFound::Done;
  return {};
}

}  // namespace

dos::Failure JudgeLastRun(Journal& journal, RunRecord& record, TakeBack& back, bool planning, LastRun* last) {
  const std::string_view path = journal.record_path.View();
  *last = LastRun::Judged;
  RecordFound found = RecordFound::Missing;
  dos::DosError e = ReadRunRecord(path, &record, &found);
  if (e != dos::DosError::None) return dos::FailureOf(e, "reading", path);
  if (found != RecordFound::Missing && found != RecordFound::Torn) {
    if (dos::Failure f = RefuseUnfitRecord(record, journal.base_dir.View())) return f;
  }
  if (planning && found != RecordFound::Done && found != RecordFound::Missing) {
    bool refused = false;
    if (dos::Failure f = JudgeRepairFirst(journal, record, &found, &refused)) return f;
    if (refused) {
      *last = LastRun::Refused;
      return {};
    }
  }
  if (found != RecordFound::Done) {
    dos::PrintText(kNothingToTakeBack);
    dos::PrintText(kLineEnd);
    *last = LastRun::Missing;
    return {};
  }
  Journal& taken = FreshJudgedJournal();
  g_failure = {};
  if (!taken.Decode(record, journal.base_dir.View()) ||
      GetWord(record.bytes, RunRecord::kKind) != RunRecord::kAddAreas) {
    return dos::FailureOf(dos::DosError::IllegalFunction, "reading", path);
  }
  const std::int32_t old_areas = taken.old_areas;
  const std::int32_t new_areas = taken.new_areas;
  back.old_areas = old_areas;
  back.new_areas = new_areas;
  back.tags = taken.tags_wanted ? new_areas : 0;

  // A run that added no areas wrote nothing to MSGBASES.DAT, not even over
  // a partial record at its end.
  const std::int32_t old_end = new_areas > 0 ? old_areas * AreaRecord::kBytes : taken.area_file.old_size;
  CheckAdded(taken.area_file, old_end, old_end + new_areas * AreaRecord::kBytes, taken.area_crc);
  const std::int32_t old_tags_end = taken.echo_file.old_size;
  if (!g_failure) {
    CheckAdded(taken.echo_file, old_tags_end, old_tags_end + back.tags * EchoTagRecord::kBytes, taken.tag_crc);
  }
  back.index_files = 0;
  constexpr std::int32_t kIndexNames = 1000;
  for (std::int32_t slot = 0; slot < kIndexNames && !g_failure; ++slot) {
    if (!taken.IndexPlanned(slot)) continue;
    const DataPath index = IndexFileName(journal.base_dir.View(), slot);
    const std::int64_t size = Size(index.View());
    // Messages posted in the area since: it is the BBS's now.
    if (size > 0) Refuse(index.View());
    if (size == 0) ++back.index_files;
  }
  if (g_failure) return g_failure;
  const std::int64_t user_size = Size(taken.user_file.name.View());
  if (!g_failure) back.users = UsersOf(taken, user_size);
  return g_failure;
}

void PrintTakeBack(const TakeBack& back) {
  dos::PrintCount("The last run added ", back.new_areas, kAreasNoun, ", ");
  dos::PrintCount({}, back.tags, kEchoTagsNoun, " and ");
  dos::PrintCount({}, back.index_files, kIndexFilesNoun, ".");
  dos::PrintText(kLineEnd);
  dos::PrintCount("USERMSGS: ", back.users, kUsersNoun, ", records of ");
  dos::PrintNumber({}, UserReadRecord::Bytes(back.old_areas + back.new_areas), " bytes, ");
  dos::PrintNumber({}, UserReadRecord::Bytes(back.old_areas), " without them.");
  dos::PrintText(kLineEnd);
}

dos::Failure TakeBackLastRun(Journal& journal, RunRecord& record, TakeBack& back) {
  Journal& taken = JudgedJournal();
  TrackedFile& users = journal.user_file;
  g_failure = {};
  back.users = UsersOf(taken, users.old_size);
  if (g_failure) return g_failure;

  // A failure before the commit point puts the done record back.
  journal.KeepPreviousRecord(&record);
  // The undo's own record: the done record, as an undo in progress.
  RunRecord undo = record;
  std::span<std::uint8_t> b(undo.bytes);
  PutWord(b, RunRecord::kKind, RunRecord::kUndoRun);
  PutWord(b, RunRecord::kState, RunRecord::kInProgress);
  PutLong(b, RunRecord::kUndoUserSize, static_cast<std::uint32_t>(users.old_size));
  PutLong(b, RunRecord::kUndoUsers, static_cast<std::uint32_t>(back.users));
  const std::string_view temp = journal.temp_path.View();
  PutWord(b, RunRecord::kTempPathSize, static_cast<std::uint16_t>(temp.size()));
  std::fill(b.begin() + RunRecord::kTempPath, b.begin() + RunRecord::kTempPath + RunRecord::kTempPathRoom,
            std::uint8_t{0});
  std::copy(temp.begin(), temp.end(), b.begin() + RunRecord::kTempPath);
  SignRunRecord(undo);
  dos::DosError e = journal.WriteRecord(undo);
  if (e != dos::DosError::None) return dos::FailureOf(e, "writing", journal.record_path.View());

  PrintTakeBack(back);
  dos::PrintText(kTakingBack);
  if (dos::Failure f = CreateTempFile(journal)) return f;
  NoteCopyStart(back.users);
  WatchCopiedFile(users.handle, UserReadRecord::Bytes(back.old_areas));
  e = NarrowRecords(users.handle, journal.temp_file.handle, back.users, back.old_areas, back.new_areas);
  if (e != dos::DosError::None) return dos::FailureOf(e, "narrowing user records of", users.name.View());
  if (dos::Failure f = CloseTempFile(journal)) return f;
  if (dos::Failure f = ReplaceUserFile(journal, kUndoCommitted)) return f;
  // The marks that nodes wrote meanwhile; a failure here leaves the undo to
  // finish, and is told after "Done.".
  dos::Failure carried;
  CarryOverUserMarks(journal, back.users, back.old_areas + back.new_areas, back.old_areas, &carried);
  // An old USERMSGS left under its second name keeps the undo's record: the
  // next run's repair removes it and finishes the undo.
  if (OldUserFileLeftAside()) return carried;

  // USERMSGS's narrow width is on the disk before the areas go.
  e = dos::FileSyncDir(users.name.View());
  if (e != dos::DosError::None) return dos::FailureOf(e, "flushing the directory of", users.name.View());
  e = CutBackTakenRun(taken);
  if (e != dos::DosError::None) return dos::FailureOf(e, "taking back the areas of", taken.area_file.name.View());
  // A MSGBASES.DAT that the run made goes with the run lock, once empty.
  journal.area_file.created = taken.area_file.created;
  dos::Failure passed_over;
  if (dos::Failure f = dos::FinalFailure(ReleaseAreaFile(journal, &passed_over))) return f;
  if (passed_over) return passed_over;
  dos::PrintText(kDone);
  dos::PrintText(kLineEnd);
  if (carried) dos::SetRunCommitted(kUndoFinished);
  return carried;
}

dos::DosError CutBackTakenRun(Journal& taken) {
  // The undo cuts the files back and then removes the record, which stays
  // where a step fails, for the next run to finish.
  taken.repairing = true;
  taken.record_written = true;
  taken.data_written = true;
  taken.KeepPreviousRecord(nullptr);
  taken.temp_file.created = false;
  // The undo forgets which files were made as it closes them.
  const TrackedFile echo_file = taken.echo_file;
  const TrackedFile user_file = taken.user_file;
  const bool made_area_file = taken.area_file.created;
  if (!taken.Undo()) return taken.FirstUndoError();
  taken.area_file.created = made_area_file;
  if (dos::Failure f = RemoveIfEmpty(echo_file)) return f.Error();
  if (dos::Failure f = RemoveIfEmpty(user_file)) return f.Error();
  return dos::DosError::None;
}

}  // namespace bbs
