// The checks that can stop a run before its first write, written once for
// the run and for /PLAN. Each returns the failure that refuses the run, or
// none. The run makes them in this order and stops at the first failure;
// a plan makes them all and says what each found (driver/plan.cpp):
//
//   1. CheckRegularFile, for each data file and the run record:
//        "C:\BBS\GLOBAL\SYSTEM\USERMSGS is not a regular file"; then
//      CheckLinks, for them, the index directory and TEMPFILE.TMP (and
//      CheckWay for each index file that a run makes, where it plans them):
//      "Link refused in following C:\BBS\GLOBAL\INDEXES" (root on the host)
//   2. the run lock (ProbeRunLock): "The run lock: free", "held by another
//      run; a run would wait for it", "not to be had on these files"
//   3. CheckCutOffRunLocked: "The run record: left by a cut-off run, which a
//      run without the run lock refuses (arearoll /REPAIR)"
//   4. CheckAreaLimit: "The area limit of 6553: kept" or "passed"
//   5. CheckUserWidth: "USERMSGS has records of 43 areas; MSGBASES.DAT has
//      41 areas"
//   6. CheckUsersDivisible: "User records without areas: cannot be divided"
//   7. CheckTempBeside: "TEMPFILE.TMP beside USERMSGS: on the same disk",
//      "on another disk", or the directory that is missing
//   8. CheckSpace: "Space: N bytes needed (...), M free" or "free: too little"
//   9. CheckRegularFile for TEMPFILE.TMP, before a leftover is removed:
//      "TEMPFILE.TMP is not a regular file" for a directory, which no
//      removal takes away, and for anything else that is no regular file
//  10. TEMPFILE.TMP made in the current directory: the run makes it
//      (CreateTempFile) before its record, while no data file is changed
//      yet; a plan tries the directory with CheckTempCreatable: "TEMPFILE.TMP
//      cannot be made in the current directory (Permission denied)", said
//      only when it cannot
//
// The index directory (JudgeIndexDirectory) stops no run: an index file
// that cannot be made is missing, the run says so after "Done." and ends
// with a warning, and a plan says "cannot be made" of it, with a warning.
#pragma once

#include <cstdint>
#include <string_view>

#include "bbsdata/users.h"
#include "platform/failure.h"

#ifndef AREAROLL_LINK_RULE
#define AREAROLL_LINK_RULE 1
#endif

namespace bbs {

// Whether this build judges the links on the way to the files (SysCheckWay):
// DOS has no owners and no links, and its 64 KB of code no room for the
// check that would find none (the DOS build sets AREAROLL_LINK_RULE to 0).
inline constexpr bool kJudgesLinks = AREAROLL_LINK_RULE != 0;

// 1. A data file's name that is there but no regular file (a directory, a
// device, a pipe, a symbolic link to nothing).
dos::Failure CheckRegularFile(std::string_view name);

// 1. A link on the way to name that the platform's rule refuses (SysCheckWay),
// with report lines that name its owner and the owner of what it points to;
// found as SysCheckWay fills it.
dos::Failure CheckWay(std::string_view name, dos::SysFileFacts* found = nullptr);
// CheckWay for the data files and the run record, BBS\GLOBAL\INDEXES and
// TEMPFILE.TMP in the current directory, in that order.
dos::Failure CheckLinks(std::string_view base_dir);

// 2. The run lock, tried and given back at once: whether a run could take
// it now.
enum class RunLock : std::uint8_t {
  NoAreaFile,   // no MSGBASES.DAT to lock yet: nothing holds it
  Free,
  Held,         // another run holds it
  Unsupported,  // the files have no locks (DOS without SHARE)
};
// *failure when a call met an error that no caller passes over.
RunLock ProbeRunLock(std::string_view area_path, dos::Failure* failure);

// 3. A cut-off run's record (cut_off) where the run has no run lock
// (locked false): nothing tells it from a run still going.
dos::Failure CheckCutOffRunLocked(bool cut_off, bool locked, std::string_view record_path);

// What checks 4 to 8 measure: USERMSGS beside the areas of MSGBASES.DAT.
struct RoomFacts {
  std::string_view user_path;
  std::int64_t user_size = 0;
  std::int32_t old_areas = 0;
  std::int32_t listed = 0;           // the list's names that add an area
  std::int32_t last_run_areas = 0;   // DoneRunAreas of the done record
  std::int64_t freed = 0;            // bytes that a repair before the run frees
};

// 4. More areas than user records of 32767 bytes hold.
dos::Failure CheckAreaLimit(const RoomFacts& facts);
// 5. User records of another width than MSGBASES.DAT's (JudgeUserWidth):
// widened as records of the areas, they would shift every mark.
dos::Failure CheckUserWidth(const RoomFacts& facts, UserWidth* width);
// 6. Without areas the records cannot be told apart; they would be lost.
dos::Failure CheckUsersDivisible(const RoomFacts& facts);
// The whole user records of USERMSGS, as the run widens them.
std::int32_t UsersOf(const RoomFacts& facts);
// 7. TEMPFILE.TMP, in the current directory, on the disk of USERMSGS, so
// that it can take USERMSGS's place. PathNotFound where a directory on the
// way is missing.
dos::Failure CheckTempBeside(const RoomFacts& facts);
// 8. The free space on the disk of TEMPFILE.TMP, with facts.freed, against
// needed (SpaceNeeded); *free gets the free bytes as the disk has them.
dos::Failure CheckSpace(const RoomFacts& facts, std::int64_t needed, std::int32_t* free);
// 10. For a plan: whether a file can be made in the current directory, where
// the run makes TEMPFILE.TMP. Where the platform can, it is tried without
// making a name (SysTryCreate): the directory and its time stay as they are.
// Elsewhere it is tried with a file of a name of its own that the BBS never
// uses, removed at once: a leftover TEMPFILE.TMP may be there, and no file
// of the BBS is touched.
dos::Failure CheckTempCreatable();
// The name of that file.
inline constexpr std::string_view kProbeFileName = "AREAROLL.$$P";

// Checks 4 to 8 are made by CheckUserRoom (bbsdata/users.h) for a run, in
// this order; a plan, which stops at none, makes them one by one.

// What the run can do in BBS\GLOBAL\INDEXES.
enum class IndexDirectory : std::uint8_t { Missing, Unwritable, Writable };
// *failure when the examination met an error that no caller passes over.
IndexDirectory JudgeIndexDirectory(std::string_view base_dir, dos::Failure* failure);

}  // namespace bbs
