// The user phase where only a POSIX host can show it: a fault or a signal
// injected into the run through the host backend's seam (RunInProcess forks
// the test), symbolic links, Unix permission bits and owners, the host's
// detail line on standard error, and a second file system in /dev/shm. The
// rest of the user phase is in users_test.cpp, which runs on Windows too.
#include "bbsdata/users.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix/sys-posix.h"
#include "driver/run.h"
#include "support/bbs_drive.h"
#include "support/child_process.h"
#include "support/in_process.h"
#include "support/records.h"
#include "support/run_checks.h"

namespace {

using test::BbsDrive;
using test::RunInProcess;

std::string Users(const BbsDrive& drive) { return test::ReadHostFile(drive / test::kUserFile); }

// A new directory in /dev/shm, when that is another file system than /tmp's
// (where the drives lie); empty when it is not.
std::string DirOnAnotherDisk() {
  struct stat shm {}, tmp {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat("/tmp", &tmp) != 0 || shm.st_dev == tmp.st_dev) return {};
  char name[] = "/dev/shm/arearoll-test-XXXXXX";
  return ::mkdtemp(name) != nullptr ? std::string(name) : std::string();
}

// What must stop a run before it writes anything, on the host.
class HostRefusalTest : public ::testing::Test {
 protected:
  void ExpectRefused(const BbsDrive& drive, const std::string& report, bool as_nobody = false) {
    test::ExpectRefused(drive, report, as_nobody);
  }
};

TEST_F(HostRefusalTest, FileThatNoOneMayWriteEvenWhenRunAsRoot) {
  // As whoever runs the tests: in CI that is root, whom the permission bits
  // alone would not stop.
  for (const char* file : {test::kAreaFile, test::kEchoFile, test::kUserFile}) {
    BbsDrive drive;
    drive.WriteAreas(2);
    drive.Write(test::kEchoFile, std::string(2 * 32, 'e'));
    drive.WriteUsers(3, 2);
    drive.Write("NEW.LST", "New\r\n");
    std::filesystem::permissions(drive / file, std::filesystem::perms(0444));
    std::string dos_name = std::string("C:\\") + file;
    std::replace(dos_name.begin(), dos_name.end(), '/', '\\');
    ExpectRefused(drive, "Permission denied in opening " + dos_name);
    auto r = drive.Run({"C:\\NEW.LST", "/TAGS"});
    const std::string why = ::geteuid() == 0 ? ": read-only: its mode 0444 lets no one write it\n"
                                             : ": Permission denied\n";
    EXPECT_EQ(r.errors, "arearoll: open " + drive / file + why);
  }
}

TEST_F(HostRefusalTest, LinkedUserFileOnAnotherDiskThanTheTempFile) {
  const std::string name = DirOnAnotherDisk();
  if (name.empty()) GTEST_SKIP() << "needs /dev/shm on another file system than /tmp";
  const std::string target = name + "/USERMSGS";
  BbsDrive drive;
  drive.WriteAreas(2);
  const std::string users = drive.WriteUsers(3, 2);
  std::filesystem::copy_file(drive / test::kUserFile, target);
  std::filesystem::remove(drive / test::kUserFile);
  std::filesystem::create_symlink(target, drive / test::kUserFile);
  drive.Write("NEW.LST", "New\r\n");
  // The link lies beside TEMPFILE.TMP's disk, the file it points to does not.
  ExpectRefused(drive, "Rename across disks in placing TEMPFILE.TMP beside C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS");
  EXPECT_EQ(test::ReadHostFile(target), users);
  std::filesystem::remove_all(name);
}

TEST_F(HostRefusalTest, TempFileOnAnotherDisk) {
  // The drive's root lies in /dev/shm, its system directory on /tmp's disk.
  const std::string name = DirOnAnotherDisk();
  if (name.empty()) GTEST_SKIP() << "needs /dev/shm on another file system than /tmp";
  BbsDrive system_disk;
  system_disk.WriteAreas(2);
  system_disk.WriteUsers(3, 2);
  std::filesystem::create_directories(std::string(name) + "/BBS");
  std::filesystem::create_symlink(system_disk / "BBS/GLOBAL", std::string(name) + "/BBS/GLOBAL");
  test::TempDir unused;
  const std::string root = name;
  std::ofstream(root + "/NEW.LST") << "New\r\n";
  const test::Snapshot before = system_disk.Take();
  auto r = test::RunInChild([&] {
    if (::chdir(root.c_str()) != 0) ::_exit(120);
    ::setenv("AREAROLL_DRIVE_C", root.c_str(), 1);
    ::execl(AREAROLL_BINARY, AREAROLL_BINARY, "C:\\NEW.LST", nullptr);
    ::_exit(121);
  });
  std::filesystem::remove_all(root);
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.output,
            "\x1b[0;32mAdding areas...\r\nRename across disks in placing TEMPFILE.TMP beside "
            "C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS\r\n");
  EXPECT_EQ(system_disk.Take(), before);
}

TEST_F(HostRefusalTest, TooLittleFreeSpace) {
  BbsDrive drive;
  drive.WriteAreas(2);
  drive.WriteUsers(3, 2);
  drive.Write("NEW.LST", "New\r\n");
  const test::Snapshot before = drive.Take();
  auto r = RunInProcess(drive, "C:\\NEW.LST", [] {
    dos::PosixSyscallTable().statvfs = [](const char*, struct statvfs* facts) {
      *facts = {};
      facts->f_frsize = 4096;
      facts->f_bsize = 4096;
      facts->f_bavail = 4;  // 16 KB
      return 0;
    };
  });
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.output,
            "\x1b[0;32mAdding areas...\r\nDisk full in making room for the widened "
            "C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS\r\n");
  EXPECT_EQ(drive.Take(), before);
}

TEST(TempFile, LeftoverLinkIsNotFollowed) {
  BbsDrive drive;
  test::TempDir elsewhere;
  const std::string victim = elsewhere.Write("victim", "must stay");
  drive.WriteAreas(2);
  const std::string users = drive.WriteUsers(3, 2);
  drive.Write("NEW.LST", "New\r\n");
  std::filesystem::create_symlink(victim, drive / "TEMPFILE.TMP");
  auto r = drive.Run({"C:\\NEW.LST"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(test::ReadHostFile(victim), "must stay");
  EXPECT_EQ(Users(drive), test::ExpectedWidened(users, 2, 1));
  EXPECT_FALSE(std::filesystem::is_symlink(drive / test::kUserFile));
}

TEST(TempFile, LinkedUserFileIsWidenedWhereItPointsAndTheLinkStays) {
  for (bool relative : {false, true}) {
    BbsDrive drive;
    drive.WriteAreas(2);
    const std::string users = drive.WriteUsers(3, 2);
    drive.Write("NEW.LST", "New\r\n");
    // The records live in a directory of their own on the same disk.
    const std::string target = drive / "STORE/USERMSGS.REAL";
    std::filesystem::create_directories(drive / "STORE");
    std::filesystem::rename(drive / test::kUserFile, target);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const std::string link = relative ? "../../../STORE/USERMSGS.REAL" : target;
    std::filesystem::create_symlink(link, drive / test::kUserFile);
    auto r = drive.Run({"C:\\NEW.LST"});
    ASSERT_EQ(r.code, 0) << r.output;
    ASSERT_TRUE(std::filesystem::is_symlink(drive / test::kUserFile)) << link;
    EXPECT_EQ(std::filesystem::read_symlink(drive / test::kUserFile).string(), link);
    EXPECT_EQ(test::ReadHostFile(target), test::ExpectedWidened(users, 2, 1)) << link;
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_FALSE(std::filesystem::exists(drive / "TEMPFILE.TMP"));
    EXPECT_FALSE(std::filesystem::exists(drive / "STORE/TEMPFILE.TMP"));
  }
}

// The widened copy is sent on to the disk a part at a time while it goes on.
// Where the file system refuses that (or has no such call), the flush at
// the end puts it there all the same: the run ends as any other.
std::string g_refused_marker;
int RefuseToStartWriting(int, off_t, off_t, unsigned int) {
  ::close(::open(g_refused_marker.c_str(), O_WRONLY | O_CREAT, 0600));
  errno = EINVAL;
  return -1;
}

TEST(TempFile, ACopyOfSeveralMegabytesIsWholeWhetherOrNotTheDiskStartsOnItEarly) {
  std::string list;
  for (int i = 1; i <= 15; ++i) list += "New " + std::to_string(i) + "\r\n";
  std::string said;
  for (bool refused : {false, true}) {
    BbsDrive drive;
    test::TempDir marks;
    drive.WriteAreas(60);
    // 2.4 MB of records before the run, 3 MB after it.
    const std::string users = drive.WriteUsers(8000, 60);
    drive.Write("NEW.LST", list);
    g_refused_marker = marks / "refused";
    auto r = RunInProcess(drive, "C:\\NEW.LST", [&] {
      if (refused) dos::PosixSyscallTable().sync_file_range = RefuseToStartWriting;
    });
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(r.output.ends_with("Updating user Last-Read's for 15 areas...Done.\r\n")) << r.output;
    if (refused) {
      EXPECT_EQ(r.output, said);
    }
    said = r.output;
    // The refusal was met, not passed by.
    EXPECT_EQ(std::filesystem::exists(g_refused_marker), refused);
    EXPECT_EQ(Users(drive), test::ExpectedWidened(users, 60, 15)) << refused;
    EXPECT_FALSE(std::filesystem::exists(drive / "TEMPFILE.TMP"));
  }
}

TEST(TempFile, WidenedFileKeepsTheAccessRights) {
  BbsDrive drive;
  drive.WriteAreas(2);
  drive.WriteUsers(3, 2);
  drive.Write("NEW.LST", "New\r\n");
  ASSERT_EQ(::chmod((drive / test::kUserFile).c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((drive / test::kUserFile).c_str(), 1234, 5678), 0);
  }
  auto r = drive.Run({"C:\\NEW.LST"});
  ASSERT_EQ(r.code, 0) << r.output;
  struct stat after {};
  ASSERT_EQ(::stat((drive / test::kUserFile).c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  if (root) {
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
  }
}

// A drive on which a run writes area records, a partial record, index files,
// echo tags and user records, so that every kind of write can fail.
class FailingRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string areas(2 * 108 + 30, 'p');
    drive_.Write(test::kAreaFile, areas);
    drive_.Write(test::kEchoFile, std::string(64, 'e'));
    users_ = drive_.WriteUsers(40, 2);
    drive_.Write("NEW.LST", "Alpha\r\nBeta\r\nGamma\r\n");
    before_ = drive_.Take();
    // The bytes of a finished run, taken from a copy.
    BbsDrive copy;
    copy.Write(test::kAreaFile, areas);
    copy.Write(test::kEchoFile, std::string(64, 'e'));
    copy.Write(test::kUserFile, users_);
    copy.Write("NEW.LST", "Alpha\r\nBeta\r\nGamma\r\n");
    auto r = copy.Run({"C:\\NEW.LST", "/TAGS"});
    EXPECT_EQ(r.code, 0);
    done_ = copy.Take();
  }

  BbsDrive drive_;
  std::string users_;
  test::Snapshot before_;
  test::Snapshot done_;
};

// A failure of the nth call of a kind ends the run soundly, whatever n.
void ExpectEveryFailureSound(const BbsDrive& drive, const test::Snapshot& before, const test::Snapshot& done,
                             dos::PosixCall call, int error, int at_least) {
  test::ExpectEveryFailureSound(
      drive, before, done,
      [&](int nth) { return RunInProcess(drive, "C:\\NEW.LST /TAGS", [&] { dos::PosixFailNth(call, nth, error); }); },
      "\r\n", at_least);
}

TEST_F(FailingRunTest, AnyFailedWriteLeavesEveryFileAsItWas) {
  // The run record, the area records, the echo tags, the user records and
  // the record again: each file's bytes of a short list go in one write.
  ExpectEveryFailureSound(drive_, before_, done_, dos::PosixCall::Write, ENOSPC, 5);
  ExpectEveryFailureSound(drive_, before_, done_, dos::PosixCall::Write, EIO, 5);
}

TEST_F(FailingRunTest, AnyFailedFlushLeavesEveryFileAsItWas) {
  // The run record, MSGBASES.DAT, ECHOS.DAT, TEMPFILE.TMP and the record again.
  ExpectEveryFailureSound(drive_, before_, done_, dos::PosixCall::Fsync, EIO, 5);
}

TEST_F(FailingRunTest, FailedRenameLeavesEveryFileAsItWas) {
  struct Case {
    dos::PosixCall call;
    int error;
    const char* report;
  };
  const Case cases[] = {
      {dos::PosixCall::Rename, EACCES, "\r\nFile already exists in renaming TEMPFILE.TMP to C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS\r\n"},
      {dos::PosixCall::Rename, EXDEV, "\r\nRename across disks in renaming TEMPFILE.TMP to C:\\BBS\\GLOBAL\\SYSTEM\\USERMSGS\r\n"},
  };
  for (const auto& c : cases) {
    auto r = RunInProcess(drive_, "C:\\NEW.LST /TAGS", [&] { dos::PosixFailNth(c.call, 1, c.error); });
    EXPECT_EQ(r.code, 255);
    EXPECT_NE(r.output.find(c.report), std::string::npos) << r.output;
    EXPECT_EQ(drive_.Take(), before_) << c.report;
  }
}

// Call the real writes, and raise sig on the nth write to a file. Records
// are written at a position, tags appended.
int g_writes_left = 0;
int g_signal = 0;
void CountFileWrite(int fd) {
  if (fd > STDERR_FILENO && --g_writes_left == 0) ::raise(g_signal);
}
ssize_t SignallingWrite(int fd, const void* buf, size_t len) {
  CountFileWrite(fd);
  return ::write(fd, buf, len);
}
ssize_t SignallingPwrite(int fd, const void* buf, size_t len, off_t at) {
  CountFileWrite(fd);
  return ::pwrite(fd, buf, len, at);
}

test::ChildResult RunSignalledAt(const BbsDrive& drive, int sig, int nth) {
  return RunInProcess(drive, "C:\\NEW.LST /TAGS", [&] {
    g_writes_left = nth;
    g_signal = sig;
    dos::PosixSyscallTable().write = SignallingWrite;
    dos::PosixSyscallTable().pwrite = SignallingPwrite;
  });
}

TEST_F(FailingRunTest, KilledInTheUserPhaseKeepsTheUserFile) {
  // The run record, the area records and the tags come first; the user
  // records are the fourth write.
  auto r = RunSignalledAt(drive_, SIGKILL, 4);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(test::ReadHostFile(drive_ / test::kUserFile), users_);
}

TEST_F(FailingRunTest, HangupLetsTheRunFinish) {
  for (int nth : {1, 2, 3, 4}) {
    drive_.Restore(before_);
    auto r = RunSignalledAt(drive_, SIGHUP, nth);
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(drive_.Take(), done_) << nth;
  }
}

TEST_F(FailingRunTest, TerminateUndoesTheRun) {
  for (int nth : {1, 2, 3, 4}) {
    auto r = RunSignalledAt(drive_, SIGTERM, nth);
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_NE(r.output.find("\r\nRun stopped in "), std::string::npos) << r.output;
    EXPECT_EQ(drive_.Take(), before_) << nth;
  }
}

}  // namespace
