// No call that only says again what a file is already: no truncate to the
// size that the file has, no change of owner to the owner and group that it
// has, in a run, an /UNDO, the undo of a failed run or the repair of a killed
// one. Some file systems refuse such calls (FAT through fusefat). Host only:
// the calls are watched in the POSIX backend's table of system calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/in_process.h"

namespace {

using test::TypicalDrive;

// The file into which the runs' children write a line for each watched call.
std::string g_log;

std::string PathOf(int fd) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : link;
}

void Log(bool restates, const std::string& call) {
  const std::string line = std::string(restates ? "restating " : "changing ") + call + "\n";
  const int fd = ::open(g_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

int WatchedFtruncate(int fd, off_t size) {
  struct stat facts {};
  const bool restates = ::fstat(fd, &facts) == 0 && facts.st_size == size;
  Log(restates, "ftruncate " + PathOf(fd) + " to " + std::to_string(size));
  return ::ftruncate(fd, size);
}

int WatchedFchown(int fd, uid_t owner, gid_t group) {
  struct stat facts {};
  const bool restates = ::fstat(fd, &facts) == 0 && (owner == static_cast<uid_t>(-1) || owner == facts.st_uid) &&
                        (group == static_cast<gid_t>(-1) || group == facts.st_gid);
  Log(restates, "fchown " + PathOf(fd) + " to " + std::to_string(static_cast<int>(owner)) + ":" +
                    std::to_string(static_cast<int>(group)));
  return ::fchown(fd, owner, group);
}

// In the child, just before the run.
void Watch() {
  dos::PosixSyscalls& calls = dos::PosixSyscallTable();
  calls.ftruncate = WatchedFtruncate;
  calls.fchown = WatchedFchown;
}

// Ends the run just before its nth write.
int g_kill_at = 0;
void KillAtWrite() {
  dos::PosixObserveCalls([](dos::PosixCall which, int, const char*) {
    if (which == dos::PosixCall::Write && --g_kill_at == 0) ::raise(SIGKILL);
  });
}

class RestatingTest : public testing::Test {
 protected:
  void SetUp() override {
    g_log = log_dir_ / "calls.log";
    // As root, the drive is the BBS user's: the files that a run makes are
    // handed over, and the calls that do it are watched too.
    if (::geteuid() == 0) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(drive_.Path())) {
        ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chown(drive_.Path().c_str(), 65534, 65534), 0);
    }
    before_ = drive_.Take();
  }

  // The run of tail, watched; prepare goes first.
  test::ChildResult Watched(const std::string& tail, const std::function<void()>& prepare = [] {}) {
    return test::RunInProcess(drive_, tail, [&] {
      prepare();
      Watch();
    });
  }

  // The watched calls so far, one a line.
  std::string Calls() const { return test::ReadHostFile(g_log); }

  test::TempDir log_dir_;
  TypicalDrive drive_;
  test::Snapshot before_;
};

// Each finding names the call: "restating ftruncate .../AREAROLL.RUN to 512".
void ExpectNoneRestating(const std::string& calls, const std::string& what) {
  EXPECT_EQ(calls.find("restating"), std::string::npos) << what << ":\n" << calls;
}

TEST_F(RestatingTest, RunsAndUndoCutAndHandOverOnlyWhatDiffers) {
  auto r = Watched("C:\\NEW.LST /TAGS");
  ASSERT_EQ(r.code, 0) << r.output;
  r = Watched("/UNDO");
  ASSERT_EQ(r.code, 0) << r.output;
  ASSERT_EQ(drive_.Take(), before_);
  const std::string calls = Calls();
  ExpectNoneRestating(calls, "a run and its /UNDO");
  // The /UNDO cut the files back, and a run as root handed its files over:
  // the watch sees the calls that change something.
  EXPECT_NE(calls.find("changing ftruncate"), std::string::npos) << calls;
  if (::geteuid() == 0) {
    EXPECT_NE(calls.find("changing fchown"), std::string::npos) << calls;
  }

  // On a drive of the run's own user, whose files need no handing over.
  std::filesystem::remove(g_log);
  TypicalDrive own;
  r = test::RunInProcess(own, "C:\\NEW.LST /TAGS", Watch);
  ASSERT_EQ(r.code, 0) << r.output;
  ExpectNoneRestating(Calls(), "a run on a drive of its own user's");
}

// A run that fails at its nth write is undone (or, after its commit, ends
// with a warning); one killed before it is
// repaired by the next run. Each write of the run in turn, until one goes
// through.
TEST_F(RestatingTest, UndoAndRepairCutOnlyWhatDiffers) {
  bool undone_cut = false;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("the write " + std::to_string(n));
    ASSERT_LT(n, 200) << "the run never went through";
    drive_.Restore(before_);
    std::filesystem::remove(g_log);
    auto r = Watched("C:\\NEW.LST /TAGS", [n] { dos::PosixFailNth(dos::PosixCall::Write, n, ENOSPC); });
    const std::string calls = Calls();
    ExpectNoneRestating(calls, "the undo of a run that failed at write " + std::to_string(n));
    if (r.code == 0) break;
    ASSERT_TRUE(r.code == 255 || r.code == 1) << r.output;
    undone_cut = undone_cut || calls.find("changing ftruncate") != std::string::npos;
  }
  EXPECT_TRUE(undone_cut) << "no undo cut a file back";

  bool repair_cut = false;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("killed before the write " + std::to_string(n));
    ASSERT_LT(n, 200) << "the run was never killed";
    drive_.Restore(before_);
    g_kill_at = n;
    auto killed = test::RunInProcess(drive_, "C:\\NEW.LST /TAGS", KillAtWrite);
    if (killed.exited) break;
    std::filesystem::remove(g_log);
    auto r = Watched("C:\\NEW.LST /TAGS");
    EXPECT_LE(r.code, 1) << r.output;
    const std::string calls = Calls();
    ExpectNoneRestating(calls, "the repair of a run killed before write " + std::to_string(n));
    repair_cut = repair_cut || calls.find("changing ftruncate") != std::string::npos;
  }
  EXPECT_TRUE(repair_cut) << "no repair cut a file back";
}

}  // namespace
