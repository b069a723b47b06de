// A run cut off anywhere, or failing anywhere, and the repair of a cut-off
// run by the next one: whatever happens, the area, echo, index and user
// files end up as one clean run or two clean runs leave them.
#include "bbsdata/repair.h"

#include <signal.h>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/in_process.h"
#include "support/node_write.h"
#include "support/sweeps.h"

namespace {

using test::BbsDrive;
using test::RunInProcess;

using test::sweep::kTail;

// Counts the calls through the backend's seam in a shared page, so that the
// test sees the count of a child's run.
std::uint64_t* SharedCounter() {
  static auto* counter = static_cast<std::uint64_t*>(
      ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  return counter;
}
void CountCall(dos::PosixCall, int, const char*) { ++*SharedCounter(); }

// Kills the process at the first call of one kind after the first rename
// (the replace of USERMSGS), or before the rename itself.
dos::PosixCall g_kill_kind = dos::PosixCall::Rename;
bool g_after_rename = false;
bool g_renamed = false;
void KillAtKind(dos::PosixCall which, int, const char*) {
  if (g_after_rename && !g_renamed) {
    if (which == dos::PosixCall::Rename) g_renamed = true;
    return;
  }
  if (which == g_kill_kind) ::raise(SIGKILL);
}

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override { test::sweep::Fill(drive_); }

  std::uint64_t CallsOfCleanRun() {
    drive_.Restore(before_);
    *SharedCounter() = 0;
    auto r = RunInProcess(drive_, kTail, [] { dos::PosixObserveCalls(CountCall); });
    EXPECT_EQ(r.code, 0) << r.output;
    return *SharedCounter();
  }

  // Cuts a run off with SIGKILL at the first call of kind (after the replace
  // of USERMSGS when after_rename).
  void CutOff(dos::PosixCall kind, bool after_rename) {
    auto r = RunInProcess(drive_, kTail, [&] {
      g_kill_kind = kind;
      g_after_rename = after_rename;
      g_renamed = false;
      dos::PosixObserveCalls(KillAtKind);
    });
    ASSERT_FALSE(r.exited) << r.output;
  }

  BbsDrive drive_;
  test::Snapshot before_ = (test::sweep::Fill(drive_), drive_.Take());
  test::Snapshot one_ = test::sweep::AfterCleanRuns(1);
  test::Snapshot two_ = test::sweep::AfterCleanRuns(2);

  // The runs of the sweeps, each in a forked child.
  test::sweep::FaultedRuns Runs() const {
    return {
        .killed_at = [&](std::uint64_t nth) { return RunInProcess(drive_, kTail, [&] { dos::PosixKillAtCall(nth); }); },
        .was_killed = [](const test::ChildResult& r) { return !r.exited; },
        .failing_at =
            [&](std::uint64_t nth, int code) {
              return RunInProcess(drive_, kTail, [&] { dos::PosixFailAtCall(nth, code); });
            },
        .next = [&](const std::string& tail) { return RunInProcess(drive_, tail); },
    };
  }
};

TEST_F(RepairTest, AKillAtAnyCallIsRepairedByTheNextRun) {
  const std::uint64_t calls = CallsOfCleanRun();
  ASSERT_GT(calls, 50u);
  // Every call of the run was the one killed, and the one after the last is
  // never made.
  EXPECT_EQ(test::sweep::ExpectEveryKillRepaired(drive_, {before_, one_, two_}, Runs(), 1), calls + 1);
}

TEST_F(RepairTest, AFailureAtAnyCallEndsSoundly) {
  const std::uint64_t calls = CallsOfCleanRun();
  for (int error : {EIO, ENOSPC, EACCES, EINVAL}) {
    test::sweep::ExpectEveryFailureSound(drive_, {before_, one_, two_}, Runs(), error, calls + 1, 1);
  }
}

TEST_F(RepairTest, AFailedRunPutsBackTheRecordOfTheRunBeforeIt) {
  // After a finished run its done record is what /UNDO takes back; a later
  // run that fails must leave it as it was, byte for byte.
  int failed = 0;
  for (int nth = 1; nth <= 12; ++nth) {
    drive_.Restore(one_);
    auto r = RunInProcess(drive_, kTail, [&] { dos::PosixFailNth(dos::PosixCall::Write, nth, EIO); });
    if (r.code != 255) continue;
    ++failed;
    EXPECT_EQ(drive_.Take(), one_) << "write " << nth << ": " << r.output;
  }
  // The run record, the area records, the tags and the user records.
  EXPECT_GE(failed, 4);
}

TEST_F(RepairTest, ReportedFaultsEndAsTheyShould) {
  struct Case {
    const char* what;
    dos::PosixCall call;
    int nth;
    int error;
    int code;
    const char* output;
  };
  const Case cases[] = {
      {"a size that cannot be had", dos::PosixCall::Lseek, 1, EIO, 255,
       "Device I/O error in measuring C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n"},
      {"a list that cannot be examined", dos::PosixCall::Stat, 1, EIO, 255, "Device I/O error in searching for C:\\NEW.LST\r\n"},
      // The list is read ahead while it is counted, after the partial record
      // and the one read of the 41 area records that judging its names makes;
      // adding the areas reads it from memory.
      {"a list that fails to read", dos::PosixCall::Read, 3, EACCES, 255,
       "Permission denied in reading C:\\NEW.LST\r\n"},
  };
  for (const auto& c : cases) {
    drive_.Restore(before_);
    auto r = RunInProcess(drive_, kTail, [&] { dos::PosixFailNth(c.call, c.nth, c.error); });
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(c.output), std::string::npos) << c.what << ": " << r.output;
    EXPECT_EQ(drive_.Take(), before_) << c.what;
  }
}

TEST_F(RepairTest, AFailedCloseAfterTheCommitIsAWarning) {
  // The last closes of a run are those of ECHOS.DAT and MSGBASES.DAT.
  for (const char* file : {"ECHOS.DAT", "MSGBASES.DAT"}) {
    drive_.Restore(before_);
    auto r = RunInProcess(drive_, kTail, [&] {
      static std::string name;
      name = file;
      dos::PosixObserveCalls([](dos::PosixCall which, int fd, const char*) {
        if (which != dos::PosixCall::Close) return;
        char link[512] = {};
        std::string proc = "/proc/self/fd/" + std::to_string(fd);
        if (::readlink(proc.c_str(), link, sizeof link - 1) > 0 && std::string(link).ends_with(name)) {
          dos::PosixFailAtCall(1, EIO);
        }
      });
    });
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find(std::string("Done.\r\n\r\nWarning: Device I/O error in closing C:\\BBS\\GLOBAL\\SYSTEM\\") +
                            file + "\r\nThe run is complete: its areas were added and USERMSGS was widened.\r\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(drive_.Take(), one_) << file;
  }
}

TEST_F(RepairTest, AnUndoThatFailsGoesOnAndTheNextRunFinishesIt) {
  // The flush of ECHOS.DAT fails (the record, its directory, TEMPFILE.TMP
  // and MSGBASES.DAT come first), and then the undo cannot cut ECHOS.DAT
  // back (its first cut).
  auto r = RunInProcess(drive_, kTail, [] {
    dos::PosixFailNth(dos::PosixCall::Fsync, 5, EIO);
    dos::PosixFailNth(dos::PosixCall::Ftruncate, 1, EIO);
  });
  EXPECT_EQ(r.code, 255);
  const std::string report = "Device I/O error in flushing C:\\BBS\\GLOBAL\\SYSTEM\\ECHOS.DAT\r\n"
                             "Not put back: C:\\BBS\\GLOBAL\\SYSTEM\\ECHOS.DAT (Device I/O error)\r\n"
                             "The run record C:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN stays: the next run finishes the undo.\r\n";
  EXPECT_NE(r.output.find(report), std::string::npos) << r.output;
  // Everything else was put back: the areas, the index files, USERMSGS.
  test::Snapshot left = drive_.Take();
  EXPECT_EQ(left[test::kAreaFile], before_[test::kAreaFile]);
  EXPECT_EQ(left[test::kUserFile], before_[test::kUserFile]);
  EXPECT_EQ(left.count("BBS/GLOBAL/INDEXES/MSGS_042.IDX"), 0u);

  auto next = RunInProcess(drive_, kTail);
  EXPECT_EQ(next.code, 1) << next.output;
  // The areas were taken back already; the tags are now.
  EXPECT_NE(next.output.find("\r\nRolled back a cut-off run: 0 areas taken back, USERMSGS as it was.\r\n"),
            std::string::npos)
      << next.output;
  EXPECT_EQ(drive_.Take(), one_);
}

TEST_F(RepairTest, ACutOffRunIsRolledBackOrCompleted) {
  struct Case {
    const char* what;
    dos::PosixCall kill_at;
    bool after_rename;
    const char* line;
    int runs;
  };
  const Case cases[] = {
      {"before the replace", dos::PosixCall::Rename, false,
       "\x1b[0;32mAdding areas...\r\nRolled back a cut-off run: 3 areas taken back, USERMSGS as it was.\r\n"
       "Updating user Last-Read's for 3 areas...Done.\r\n",
       1},
      {"after the replace", dos::PosixCall::Fsync, true,
       "\x1b[0;32mAdding areas...\r\nCompleted a cut-off run: its 3 areas stay, and USERMSGS is widened for them.\r\n"
       "Updating user Last-Read's for 3 areas...Done.\r\n",
       2},
  };
  for (const auto& c : cases) {
    drive_.Restore(before_);
    CutOff(c.kill_at, c.after_rename);
    auto next = RunInProcess(drive_, kTail);
    EXPECT_EQ(next.code, 1) << c.what;
    EXPECT_EQ(next.output, c.line) << c.what;
    EXPECT_EQ(drive_.Take(), c.runs == 1 ? one_ : two_) << c.what;
  }
}

TEST_F(RepairTest, ARepairRefusesWhenTheBbsHasMovedOn) {
  struct Case {
    const char* what;
    const char* file;
    std::size_t at;  // the byte changed, from the end of the file
  };
  const Case cases[] = {
      {"a message in a new area's index file", "BBS/GLOBAL/INDEXES/MSGS_042.IDX", 0},
      {"a new area renamed", test::kAreaFile, 50},
      {"a new echo tag renamed", test::kEchoFile, 10},
  };
  for (const auto& c : cases) {
    drive_.Restore(before_);
    CutOff(dos::PosixCall::Rename, false);
    std::string bytes = test::ReadHostFile(drive_ / c.file);
    if (bytes.empty()) {
      bytes = "x";
    } else {
      bytes[bytes.size() - 1 - c.at] ^= 0x20;
    }
    drive_.Write(c.file, bytes);
    const test::Snapshot changed = drive_.Take();
    auto next = RunInProcess(drive_, kTail);
    EXPECT_EQ(next.code, 255) << c.what;
    std::string dos_name = std::string("C:\\") + c.file;
    for (char& ch : dos_name) ch = ch == '/' ? '\\' : ch;
    EXPECT_NE(next.output.find("\r\nFiles changed since a cut-off run in checking " + dos_name + "\r\n"),
              std::string::npos)
        << c.what << ": " << next.output;
    EXPECT_EQ(drive_.Take(), changed) << c.what;
  }
}

TEST_F(RepairTest, WithoutLocksOnlyRepairRepairs) {
  CutOff(dos::PosixCall::Rename, false);
  const test::Snapshot cut = drive_.Take();
  // A file system without record locks: every lock call fails.
  auto no_locks = [] { dos::PosixFailNth(dos::PosixCall::Fcntl, 1, ENOLCK, 0); };
  auto refused = RunInProcess(drive_, kTail, no_locks);
  EXPECT_EQ(refused.code, 255);
  EXPECT_NE(refused.output.find("\r\nAnother run may be going in checking C:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN\r\n"
                                "If no other run is going, run arearoll /REPAIR first.\r\n"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(drive_.Take(), cut);

  auto repair = RunInProcess(drive_, "/repair", no_locks);
  EXPECT_EQ(repair.code, 0);
  EXPECT_EQ(repair.output, "Rolled back a cut-off run: 3 areas taken back, USERMSGS as it was.\r\n");
  EXPECT_EQ(drive_.Take(), before_);
  auto again = RunInProcess(drive_, "/REPAIR", no_locks);
  EXPECT_EQ(again.output, "No cut-off run to repair.\r\n");
  EXPECT_EQ(drive_.Take(), before_);
  EXPECT_EQ(RunInProcess(drive_, kTail, no_locks).code, 0);
  EXPECT_EQ(drive_.Take(), one_);
}

TEST_F(RepairTest, ATornRecordIsRemoved) {
  for (std::size_t length : {0, 100, 512}) {
    drive_.Restore(before_);
    drive_.Write(test::kRunRecord, std::string(length, '\x5a'));
    auto r = RunInProcess(drive_, kTail);
    EXPECT_EQ(r.code, 1) << length;
    EXPECT_EQ(r.output, "\x1b[0;32mAdding areas...\r\nRemoved a torn run record: the run that wrote it had changed nothing.\r\n"
                        "Updating user Last-Read's for 3 areas...Done.\r\n");
    EXPECT_EQ(drive_.Take(), one_) << length;
  }
}

}  // namespace

namespace {

// The writes, flushes and renames of a run, in order, by file name, kept in
// a file that the child appends to.
std::string g_log_path;
void LogCall(dos::PosixCall which, int fd, const char* path) {
  const char* kind = nullptr;
  switch (which) {
    case dos::PosixCall::Write: kind = "write "; break;
    case dos::PosixCall::Fsync: kind = "flush "; break;
    case dos::PosixCall::Rename: kind = "rename "; break;
    default: return;
  }
  std::string name = path != nullptr ? path : "";
  if (fd >= 0) {
    char link[512] = {};
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(proc.c_str(), link, sizeof link - 1) > 0) name = link;
  }
  std::string line = std::string(kind) + name.substr(name.rfind('/') + 1) + "\n";
  int log = ::open(g_log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  [[maybe_unused]] ssize_t n = ::write(log, line.data(), line.size());
  ::close(log);
}

TEST_F(RepairTest, FlushesComeInTheOrderThatPowerLossNeeds) {
  test::TempDir logs;
  g_log_path = logs / "calls.log";
  auto r = RunInProcess(drive_, kTail, [] { dos::PosixObserveCalls(LogCall); });
  ASSERT_EQ(r.code, 0) << r.output;
  std::vector<std::string> calls;
  std::string all = test::ReadHostFile(g_log_path);
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\n', at);
    calls.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  auto first = [&](const std::string& call) {
    auto it = std::find(calls.begin(), calls.end(), call);
    EXPECT_NE(it, calls.end()) << call;
    return it - calls.begin();
  };
  auto last = [&](const std::string& call) {
    auto it = std::find(calls.rbegin(), calls.rend(), call);
    EXPECT_NE(it, calls.rend()) << call;
    return calls.rend() - it - 1;
  };
  // The record and its directory, before any other write.
  EXPECT_EQ(calls.front(), "write AREAROLL.RUN");
  EXPECT_LT(first("flush AREAROLL.RUN"), first("flush SYSTEM"));
  EXPECT_LT(first("flush SYSTEM"), first("write TEMPFILE.TMP"));
  // Then TEMPFILE.TMP, written and flushed before the first area record.
  EXPECT_LT(last("write TEMPFILE.TMP"), first("flush TEMPFILE.TMP"));
  EXPECT_LT(first("flush TEMPFILE.TMP"), first("write MSGBASES.DAT"));
  // The areas and tags, then their flushes and the index directory's.
  EXPECT_LT(last("write MSGBASES.DAT"), first("flush MSGBASES.DAT"));
  EXPECT_LT(last("write ECHOS.DAT"), first("flush ECHOS.DAT"));
  EXPECT_LT(first("flush ECHOS.DAT"), first("flush INDEXES"));
  // Then the replace.
  EXPECT_LT(first("flush INDEXES"), first("rename TEMPFILE.TMP"));
  // Then the directory, and only then the record is marked done.
  const auto renamed = first("rename TEMPFILE.TMP");
  const auto dir_flushed = std::find(calls.begin() + renamed, calls.end(), "flush SYSTEM") - calls.begin();
  EXPECT_LT(dir_flushed, last("write AREAROLL.RUN"));
  EXPECT_LT(last("write AREAROLL.RUN"), last("flush AREAROLL.RUN"));
}

}  // namespace

namespace {

// The call of the record's own write that fails: the nth of its kind on
// AREAROLL.RUN, by the path opened or the descriptor's.
dos::PosixCall g_record_call;
int g_record_nth;
int g_record_errno;

void FailAtRecordCall(dos::PosixCall which, int fd, const char* path) {
  if (which != g_record_call) return;
  std::string name = path != nullptr ? path : "";
  if (name.empty()) {
    char link[512] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(proc.c_str(), link, sizeof link - 1) > 0) name = link;
  }
  if (name.ends_with("AREAROLL.RUN") && --g_record_nth == 0) dos::PosixFailAtCall(1, g_record_errno);
}

}  // namespace

// A run that fails at its own record puts back only what the failure may
// have changed: a record it could not open was never made, or stands as the
// last run left it, and is not reported as not put back.
TEST_F(RepairTest, AFailureAtTheRunRecordPutsBackOnlyWhatItChanged) {
  struct Case {
    const char* what;
    bool after_a_run;  // the done record of the run before stands there
    dos::PosixCall call;
    int nth;           // of the calls of that kind on AREAROLL.RUN
    int errno_value;
  };
  const Case cases[] = {
      {"no earlier record, and the record cannot be made", false, dos::PosixCall::Open, 1, EMFILE},
      {"an earlier done record, which cannot be opened", true, dos::PosixCall::Open, 2, EMFILE},
      {"the record made, and its write fails", false, dos::PosixCall::Write, 1, ENOSPC},
      {"an earlier done record, and the write over it fails", true, dos::PosixCall::Write, 1, EIO},
  };
  for (const Case& c : cases) {
    drive_.Restore(before_);
    if (c.after_a_run) {
      ASSERT_EQ(RunInProcess(drive_, kTail).code, 0);
    }
    const test::Snapshot start = drive_.Take();
    auto r = RunInProcess(drive_, kTail, [&] {
      g_record_call = c.call;
      g_record_nth = c.nth;
      g_record_errno = c.errno_value;
      dos::PosixObserveCalls(FailAtRecordCall);
    });
    EXPECT_EQ(r.code, 255) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(" C:\\BBS\\GLOBAL\\SYSTEM\\AREAROLL.RUN\r\n"), std::string::npos) << c.what << ": " << r.output;
    EXPECT_EQ(r.output.find("Not put back"), std::string::npos) << c.what << ": " << r.output;
    EXPECT_EQ(drive_.Take(), start) << c.what;
  }
}

namespace {

// A node's mark in the old USERMSGS, written as the run replaces it: after
// the copy, before the rename (or as the first area record is locked). Then the call of one kind on USERMSGS after
// the rename fails, or the run dies there.
constexpr std::uint32_t kNodeMark = 0x4D41524Bu;
constexpr int kMarkedUser = 3;
dos::PosixCall g_carry_call;
bool g_carry_kill = false;
bool g_carry_renamed = false;
// The node that writes as the run replaces USERMSGS; the run lets it
// through (the call after its lease call), and it has written before the
// run's next call.
test::NodeWrite g_node;
bool g_letting_through = false;

// The node's write is done by the call after the one that lets it through.
void NodeDoneAfterItIsLetThrough(dos::PosixCall which) {
  if (g_letting_through) {
    g_letting_through = false;
    g_node.Finish();
  }
  if (which == dos::PosixCall::Lease) g_letting_through = true;
}

// When the node writes: at the rename, openings held back; at the first lock
// of an area record, after the copy; or as the copy writes its first block,
// after it read that user's record.
enum class MarkAt { Rename, Areas, Copy };
MarkAt g_mark_at = MarkAt::Rename;
bool g_copy_flushed = false;

std::string NameOf(int fd, const char* path) {
  std::string name = path != nullptr ? path : "";
  if (name.empty()) {
    char link[512] = {};
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (::readlink(proc.c_str(), link, sizeof link - 1) > 0) name = link;
  }
  return name;
}

void MarkAtRenameThenFault(dos::PosixCall which, int fd, const char* path) {
  if (!g_carry_renamed) {
    if (g_mark_at == MarkAt::Areas) {
      if (which == dos::PosixCall::Fsync && NameOf(fd, path).ends_with("TEMPFILE.TMP")) g_copy_flushed = true;
      if (!g_copy_flushed || which != dos::PosixCall::Fcntl || !NameOf(fd, path).ends_with("MSGBASES.DAT")) return;
    } else if (g_mark_at == MarkAt::Copy) {
      if (which != dos::PosixCall::Write || !NameOf(fd, path).ends_with("TEMPFILE.TMP")) return;
    } else if (which != dos::PosixCall::Rename || path == nullptr || !std::string(path).ends_with("TEMPFILE.TMP")) {
      return;
    }
    g_carry_renamed = true;
    const std::string users = std::string(::getenv("AREAROLL_DRIVE_C")) + "/" + test::kUserFile;
    g_node.Begin(users, {{kMarkedUser * 41 * 5, kNodeMark}});
    return;
  }
  NodeDoneAfterItIsLetThrough(which);
  if (which != g_carry_call) return;
  if (NameOf(fd, path).find("USERMSGS") == std::string::npos) return;
  if (g_carry_kill) ::raise(SIGKILL);
  dos::PosixFailAtCall(1, EIO);
  g_carry_call = dos::PosixCall::Rename;  // once
}

}  // namespace

// The compare and the carry-over come after the commit: a failure there is a
// warning, the run complete without the mark; a kill there is completed by
// the next run. Without a fault the mark is carried into the new file.
TEST_F(RepairTest, TheCarryOverFailsOrDiesAsAStepAfterTheCommit) {
  std::string carried = one_.at(test::kUserFile);
  std::memcpy(carried.data() + kMarkedUser * 44 * 5, &kNodeMark, sizeof kNodeMark);
  struct Case {
    const char* what;
    dos::PosixCall call;  // Rename: no fault
    bool kill;
    MarkAt at = MarkAt::Rename;
  };
  const Case cases[] = {
      {"no fault: the mark is carried", dos::PosixCall::Rename, false},
      {"no fault, the mark written as the area records go: carried", dos::PosixCall::Rename, false, MarkAt::Areas},
      {"no fault, the mark written during the copy: carried", dos::PosixCall::Rename, false, MarkAt::Copy},
      {"the compare cannot read the old file", dos::PosixCall::Read, false},
      {"the new file cannot be opened", dos::PosixCall::Open, false},
      {"the carried record cannot be written", dos::PosixCall::Write, false},
      {"killed at the compare", dos::PosixCall::Read, true},
      {"killed at the carry-over", dos::PosixCall::Write, true},
  };
  for (const Case& c : cases) {
    drive_.Restore(before_);
    auto r = RunInProcess(drive_, kTail, [&] {
      g_carry_call = c.call;
      g_carry_kill = c.kill;
      g_carry_renamed = false;
      g_mark_at = c.at;
      g_copy_flushed = false;
      g_letting_through = false;
      dos::PosixObserveCalls(MarkAtRenameThenFault);
    });
    if (c.kill) {
      ASSERT_FALSE(r.exited) << c.what << ": " << r.output;
      auto next = RunInProcess(drive_, kTail);
      EXPECT_EQ(next.code, 1) << c.what << ": " << next.output;
      EXPECT_NE(next.output.find("Completed a cut-off run"), std::string::npos) << c.what << ": " << next.output;
      EXPECT_EQ(drive_.Take(), two_) << c.what;
      continue;
    }
    test::Snapshot after = drive_.Take();
    if (c.call == dos::PosixCall::Rename) {
      EXPECT_EQ(r.code, 0) << c.what << ": " << r.output;
      EXPECT_EQ(after.at(test::kUserFile), carried) << c.what;
      after[test::kUserFile] = one_.at(test::kUserFile);
    } else {
      EXPECT_EQ(r.code, 1) << c.what << ": " << r.output;
      EXPECT_NE(r.output.find("Done.\r\n\r\nWarning: Device I/O error in "), std::string::npos) << c.what << ": "
                                                                                              << r.output;
      EXPECT_NE(r.output.find("The run is complete"), std::string::npos) << c.what << ": " << r.output;
    }
    EXPECT_EQ(after, one_) << c.what;
  }
}

namespace {

// As /UNDO replaces USERMSGS: marks for two users into the old file, after
// the narrowed copy; then, before the carry-over opens the new file, a newer
// mark for the first of them into the new one.
constexpr std::uint32_t kOldMark = 0xAAAA0001u, kOtherOldMark = 0xAAAA0002u, kNewerMark = 0xBBBB0001u;
bool g_undo_renamed = false;
bool g_undo_newer = false;

void WriteAt(const std::string& path, std::int64_t at, std::uint32_t mark) {
  const int node = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (node < 0 || ::pwrite(node, &mark, sizeof mark, at) != sizeof mark) ::_exit(122);
  ::close(node);
}

void MarksAroundTheUndosRename(dos::PosixCall which, int, const char* path) {
  const std::string users = std::string(::getenv("AREAROLL_DRIVE_C")) + "/" + test::kUserFile;
  const std::string name = path != nullptr ? path : "";
  if (!g_undo_renamed) {
    if (which != dos::PosixCall::Rename || !name.ends_with("TEMPFILE.TMP")) return;
    g_undo_renamed = true;
    g_node.Begin(users, {{kMarkedUser * 44 * 5, kOldMark}, {(kMarkedUser + 1) * 44 * 5, kOtherOldMark}});
    return;
  }
  NodeDoneAfterItIsLetThrough(which);
  if (g_undo_newer || which != dos::PosixCall::Open || !name.ends_with("USERMSGS")) return;
  g_undo_newer = true;
  WriteAt(users, kMarkedUser * 41 * 5, kNewerMark);
}

}  // namespace

// /UNDO carries the marks that nodes wrote into the wide file after its copy
// into the narrowed one, and leaves a newer mark written there.
TEST_F(RepairTest, AnUndoCarriesMarksOverAndKeepsNewerOnes) {
  drive_.Restore(before_);
  ASSERT_EQ(RunInProcess(drive_, kTail).code, 0);
  auto r = RunInProcess(drive_, "/UNDO", [] {
    g_undo_renamed = false;
    g_undo_newer = false;
    g_letting_through = false;
    dos::PosixObserveCalls(MarksAroundTheUndosRename);
  });
  ASSERT_EQ(r.code, 0) << r.output;
  std::string expected = before_.at(test::kUserFile);
  std::memcpy(expected.data() + kMarkedUser * 41 * 5, &kNewerMark, sizeof kNewerMark);
  std::memcpy(expected.data() + (kMarkedUser + 1) * 41 * 5, &kOtherOldMark, sizeof kOtherOldMark);
  EXPECT_EQ(drive_.Take().at(test::kUserFile), expected);
}
