/*
 * Examines files, locks, record widths and disk space, and turns what it finds into a dos::Failure
 * that names the step and the path, or an empty one to go on. CheckUserRoom gathers one RoomFacts
 * from the run and the journal and hands it through the area, width, division, disk and space
 * tests, stopping at the first failure; the single tests keep no state, so other callers can make
 * them one at a time. Order matters there: the users are counted only once the width is known to
 * divide the file. The lock and directory probes answer with an enum and report errors separately
 * through *failure.
 */
#include "bbsdata/checks.h"

#include <algorithm>
#include <cstdint>

#include "bbsdata/journal.h"
#include "bbsdata/paths.h"
#include "bbsdata/records.h"
#include "bbsdata/runlock.h"
#include "doslib/console.h"
#include "doslib/file.h"
#include "doslib/fixedtext.h"

namespace bbs {

namespace {

constexpr std::string_view kIndexDirPath = "BBS\\GLOBAL\\INDEXES";

// A report line of two owners: a, the first, b, the second, "'s.".
void AddOwnersLine(std::string_view a, std::string_view first, std::string_view b, std::string_view second) {
  // The 64 bytes are for the fixed words around the two owners. The longer sentence, for a hard
  // link, takes 31 + 22 + 3 = 56 of them; a longer wording needs this size checked again.
  dos::FixedText<2 * dos::kSysOwnerBytes + 64> line(a);
  line.Append(first);
  line.Append(b);
  line.Append(second);
  line.Append("'s.");
  dos::AddReportLine(line.View());
}

}  // namespace

// A missing file passes, since only a name that exists and is not regular is refused.
dos::Failure CheckRegularFile(std::string_view name) {
  dos::SysFileFacts facts{};
  const dos::DosError e = dos::FileStat(name, &facts);
  if (e != dos::DosError::None) return dos::FailureOf(e, "examining", name);
  if (facts.exists && !facts.regular) return dos::FailureOf(dos::DosError::NotRegularFile, "examining", name);
  return {};
}

dos::Failure CheckWay(std::string_view name, dos::SysFileFacts* found) {
  // Cleared before the early return, so that a build that judges no links still leaves the caller
  // defined facts.
  if (found != nullptr) *found = {};
  if (!kJudgesLinks) return {};
  dos::SysLinkRefusal refusal;
  const dos::DosError e = dos::FileCheckWay(name, &refusal, found);
  if (e == dos::DosError::None) return {};
  // Only LinkRefused comes with a refusal to explain; other errors are reported against the name
  // itself, without owner lines.
  if (e != dos::DosError::LinkRefused) return dos::FailureOf(e, "examining", name);
  if (refusal.hard) {
    // The owners go in the opposite order to the line for other links below: here the target's
    // owner comes first, then the directory's.
    AddOwnersLine("It is a hard link to a file of ", refusal.target_owner, "'s, in a directory of ", refusal.owner);
    dos::AddReportLine("Run as root, arearoll writes through a hard link only to a file of its directory's owner.");
    return dos::FailureOf(e, "writing through", refusal.link);
  }
  AddOwnersLine("It is ", refusal.owner, "'s; what it points to is ", refusal.target_owner);
  dos::AddReportLine("Run as root, arearoll follows only root's links and links to their owner's own files.");
  return dos::FailureOf(e, "following", refusal.link);
}

dos::Failure CheckLinks(std::string_view base_dir) {
  if (!kJudgesLinks) return {};
  for (std::string_view path : {kAreaFilePath, kEchoFilePath, kUserFilePath, kRunRecordPath, kIndexDirPath}) {
    if (dos::Failure f = CheckWay(DataFilePath(base_dir, path).View())) return f;
  }
  // Checked outside the loop because this name is relative to the current directory and must not
  // be joined to base_dir.
  return CheckWay(kTempFileName);
}

RunLock ProbeRunLock(std::string_view area_path, dos::Failure* failure) {
  std::int64_t size = -1;
  *failure = SizeOf(area_path, &size);
  if (*failure || size < 0) return RunLock::NoAreaFile;
  dos::Handle h = dos::FileOpen(area_path, dos::ShareMode);
  if (h == -1) {
    *failure = dos::FinalFailure(dos::FileLastError());
    return RunLock::NoAreaFile;
  }
  const dos::DosError e = dos::FileTryLock(h, kRunLockOffset, kRunLockBytes);
  // An error that is not final is turned into None here and judged from e below, so a lock held
  // elsewhere can be an answer instead of a failure. The unlock and close results are filtered the
  // same way.
  dos::KeepFirst(failure, dos::IsFinal(e) ? e : dos::DosError::None, nullptr);
  if (e == dos::DosError::None) {
    const dos::DosError u = dos::FileUnlock(h, kRunLockOffset, kRunLockBytes);
    dos::KeepFirst(failure, dos::IsFinal(u) ? u : dos::DosError::None, nullptr);
  }
  const dos::DosError c = dos::FileClose(h);
  dos::KeepFirst(failure, dos::IsFinal(c) ? c : dos::DosError::None, nullptr);
  // Decided from the lock attempt alone, after the handle is closed. Every error besides a
  // conflict or missing lock support gives Free, so *failure has to be read along with the result.
  if (dos::IsConflict(e)) return RunLock::Held;
  return e == dos::DosError::LockUnsupported ? RunLock::Unsupported : RunLock::Free;
}

dos::Failure CheckCutOffRunLocked(bool cut_off, bool locked, std::string_view record_path) {
  if (cut_off && !locked) return dos::FailureOf(dos::DosError::RunMayBeGoing, "checking", record_path);
  return {};
}

dos::Failure CheckAreaLimit(const RoomFacts& facts) {
  // Subtracting from the limit avoids the overflow that adding the two counts could cause, and the
  // first test keeps the difference from going negative. With 6500 old areas, 53 listed names pass
  // and 54 are refused.
  if (facts.old_areas > kMaxAreas || facts.listed > kMaxAreas - facts.old_areas) {
    return dos::FailureOf(dos::DosError::IllegalFunction, "widening user records past 6553 areas in", facts.user_path);
  }
  return {};
}

// *width is filled in on failure too; CheckUserRoom takes the width it reports from there.
dos::Failure CheckUserWidth(const RoomFacts& facts, UserWidth* width) {
  *width = JudgeUserWidth(facts.user_size, facts.old_areas, facts.last_run_areas);
  if (width->other) return dos::FailureOf(dos::DosError::IllegalFunction, "dividing user records of another width in", facts.user_path);
  return {};
}

dos::Failure CheckUsersDivisible(const RoomFacts& facts) {
  // An empty USERMSGS passes even without areas, as it has no records to lose.
  if (UserReadRecord::Bytes(facts.old_areas) == 0 && facts.user_size != 0) {
    return dos::FailureOf(dos::DosError::IllegalFunction, "dividing user records without areas in", facts.user_path);
  }
  return {};
}

std::int32_t UsersOf(const RoomFacts& facts) {
  return RecordsOf(facts.user_size, UserReadRecord::Bytes(facts.old_areas)).Count();
}

dos::Failure CheckTempBeside(const RoomFacts& facts) {
  bool same = false;
  const dos::DosError e = dos::FileSameDisk(kTempFileName, facts.user_path, &same);
  if (e != dos::DosError::None) return dos::FailureOf(e, "locating", kTempFileName);
  if (!same) return dos::FailureOf(dos::DosError::NotSameDevice, "placing TEMPFILE.TMP beside", facts.user_path);
  return {};
}

// The sum is done in 64 bits and an exact fit passes: 500000 needed with 200000 freed goes through
// at 300000 free and fails at 299999. A need above INT32_MAX is refused whatever is freed.
dos::Failure CheckSpace(const RoomFacts& facts, std::int64_t needed, std::int32_t* free) {
  const dos::DosError e = dos::FileFreeSpace(kTempFileName, free);
  if (e != dos::DosError::None) return dos::FailureOf(e, "measuring the disk of", kTempFileName);
  // What a repair before the run frees counts as free, as the run then
  // finds it: up to 2^31 - 1 bytes.
  if (needed > INT32_MAX || needed - facts.freed > *free) {
    return dos::FailureOf(dos::DosError::DiskFull, "making room for the widened", facts.user_path);
  }
  return {};
}

dos::Failure CheckTempCreatable() {
  bool tried = false;
  // kTempFileName is a literal, and ends in its terminator.
  const dos::DosError made = dos::SysTryCreate(kTempFileName.data(), &tried);
  // Where the platform made the try, its answer is final and no probe file is created.
  if (tried) return made == dos::DosError::None ? dos::Failure() : dos::FailureOf(made, "creating", kTempFileName);
  // Only a plan of this program makes the file, and removes it at once; an
  // empty plain file of the name is one that a cut left, and is removed
  // first. Anything else of the name is not this program's: it is left as
  // it is, and the plan does without the try.
  dos::Handle h = dos::FileCreateNew(kProbeFileName);
  if (h == -1 && dos::FileLastError() == dos::DosError::FileExists) {
    dos::SysEntry entry = dos::SysEntry::Other;
    dos::SysFileFacts facts{};
    if (dos::FileEntryAt(kProbeFileName, &entry) != dos::DosError::None || entry != dos::SysEntry::PlainFile ||
        dos::FileStat(kProbeFileName, &facts) != dos::DosError::None || facts.size != 0) {
      return {};
    }
    if (dos::FileDelete(kProbeFileName) == dos::DosError::None) h = dos::FileCreateNew(kProbeFileName);
  }
  if (h == -1) return dos::FailureOf(dos::FileLastError(), "creating", kTempFileName);
  dos::DosError e = dos::FileClose(h);
  // Deleted even when the close failed, so that the probe does not stay behind; the close error,
  // being the first, is the one reported.
  const dos::DosError removed = dos::FileDelete(kProbeFileName);
  if (e == dos::DosError::None) e = removed;
  if (e != dos::DosError::None) return dos::FailureOf(e, "creating", kTempFileName);
  return {};
}

dos::Failure CheckUserRoom(UserRun& run, Journal& journal, std::int32_t listed) {
  RoomFacts facts;
  facts.user_path = journal.user_file.name.View();
  facts.user_size = journal.user_file.old_size;
  facts.old_areas = run.old_areas;
  facts.listed = listed;
  facts.last_run_areas = DoneRunAreas(journal.PreviousRecord());
  // Both counts are zeroed first, so a refusal before the division leaves no count from earlier.
  run.users = 0;
  journal.users = 0;
  if (dos::Failure f = CheckAreaLimit(facts)) return f;
  UserWidth width;
  if (dos::Failure f = CheckUserWidth(facts, &width)) {
    const std::int32_t counts[] = {width.areas, run.old_areas};
    for (int i = 0; i < 2; ++i) {
      // Twelve characters hold any 32-bit count, whose longest form, -2147483648, has eleven.
      dos::FixedText<12> count;
      dos::AppendDecimal(count, counts[i]);
      dos::AddReportLine(i == 0 ? kWidthText : kAreaCountText, count.View(), " areas.");
    }
    return f;
  }
  if (dos::Failure f = CheckUsersDivisible(facts)) return f;
  run.users = UsersOf(facts);
  journal.users = run.users;
  if (dos::Failure f = CheckTempBeside(facts)) return f;
  std::int32_t free = 0;
  // The free byte count is dropped here; only the verdict matters to this caller.
  return CheckSpace(facts, SpaceNeeded(run.users, facts.old_areas, facts.listed), &free);
}

IndexDirectory JudgeIndexDirectory(std::string_view base_dir, dos::Failure* failure) {
  const DataPath dir = DataFilePath(base_dir, kIndexDirPath);
  dos::SysFileFacts facts{};
  const dos::DosError e = dos::FileStat(dir.View(), &facts);
  *failure = dos::FinalFailure(e);
  // A failed examination and a name that is no directory both count as Missing; only a final error
  // also reaches *failure.
  if (e != dos::DosError::None || !facts.exists || !facts.directory) {
    return IndexDirectory::Missing;
  }
  // Where the platform cannot tell (DOS), the run may.
  return facts.unwritable ? IndexDirectory::Unwritable : IndexDirectory::Writable;
}

}  // namespace bbs
