// The area phase and its undo where only the host backend's seam can show
// them: a list that changes under the run, a node posting in a new area
// while the run is failing, a file system that cannot flush.
#include "bbsdata/areas.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/in_process.h"

namespace {

using test::RunInProcess;
using test::TypicalDrive;

constexpr const char* kTail = "C:\\NEW.LST /TAGS";
constexpr const char* kFirstNewIndex = "BBS/GLOBAL/INDEXES/MSGS_042.IDX";

// The host file that the observer below writes to, and what it appends; set
// before the child is forked.
std::string g_target;
const char* g_bytes = "";
dos::PosixCall g_at = dos::PosixCall::Write;
bool g_done = false;

// At the first call of kind g_at, another process's write: g_bytes appended
// to g_target, straight through the C library.
void WriteAtFirstCall(dos::PosixCall which, int, const char*) {
  if (g_done || which != g_at) return;
  g_done = true;
  int fd = ::open(g_target.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd >= 0) {
    (void)!::write(fd, g_bytes, std::strlen(g_bytes));
    ::close(fd);
  }
}

std::function<void()> WriteAt(const test::BbsDrive& drive, dos::PosixCall at, const char* rel, const char* bytes) {
  g_target = drive / rel;
  g_bytes = bytes;
  g_at = at;
  g_done = false;
  return [] { dos::PosixObserveCalls(WriteAtFirstCall); };
}

TEST(AreaPhasePosix, AListThatGrowsUnderTheRunIsUndone) {
  TypicalDrive drive;
  // A list longer than the host's read-ahead block, so that the run reads
  // it from the disk again as it adds the areas.
  drive.Write("NEW.LST", "Retro Computing\r\n" + std::string(16 * 1024, ' ') + "\r\n" +
                             std::string(64 * 1024, ' ') + "\r\nOff Topic\r\n");
  test::Snapshot before = drive.Take();
  // The list is counted before the run record is written; a name added
  // after that would be an area that no check was made for.
  auto r = RunInProcess(drive, kTail, WriteAt(drive, dos::PosixCall::Write, "NEW.LST", "Late Area\r\n"));
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_NE(r.output.find("reading the changed list"), std::string::npos) << r.output;
  test::Snapshot after = drive.Take();
  EXPECT_EQ(after["NEW.LST"], before["NEW.LST"] + "Late Area\r\n");
  after.erase("NEW.LST");
  before.erase("NEW.LST");
  EXPECT_EQ(after, before);
}

TEST(AreaPhasePosix, TheUndoKeepsANewIndexFileThatHasMessages) {
  TypicalDrive drive;
  const test::Snapshot before = drive.Take();
  // A node posts in the first new area just before the replace fails.
  auto prepare = WriteAt(drive, dos::PosixCall::Rename, kFirstNewIndex, "a message");
  auto r = RunInProcess(drive, kTail, [&] {
    prepare();
    dos::PosixFailNth(dos::PosixCall::Rename, 1, EIO);
  });
  EXPECT_EQ(r.code, 255) << r.output;
  test::Snapshot after = drive.Take();
  EXPECT_EQ(after[kFirstNewIndex], "a message");
  after.erase(kFirstNewIndex);
  EXPECT_EQ(after, before) << "the other new index files, empty, go with the undo";
}

TEST(AreaPhasePosix, AFileSystemThatCannotFlushIsNoError) {
  TypicalDrive clean;
  ASSERT_EQ(clean.Run({"C:\\NEW.LST", "/TAGS"}).code, 0);
  TypicalDrive drive;
  // Some file systems (FUSE, some network shares) answer fsync with EINVAL:
  // there is nothing the run could flush there.
  auto r = RunInProcess(drive, kTail, [] { dos::PosixFailNth(dos::PosixCall::Fsync, 1, EINVAL, 0); });
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(test::WithoutRunRecord(drive.Take()), test::WithoutRunRecord(clean.Take()));
}

}  // namespace
