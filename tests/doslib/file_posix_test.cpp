// The routines of doslib/file.h where only a POSIX host can show them:
// hidden names that start with '.', Unix permission bits, the backend's seam
// for faults, and locks held by a forked process. The rest is in
// file_test.cpp, which runs on Windows too.
#include "doslib/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "doslib/console.h"
#include "platform/posix/sys-posix.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace dos {
namespace {

// The size of an open file, -1 when it cannot be measured.
std::int32_t MeasuredSize(Handle h) {
  std::int32_t size = -1;
  return FileSize(h, &size) == DosError::None ? size : -1;
}

using test::TempDir;

class FilePosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.ClearDriveMap();
    std::string error;
    ASSERT_EQ(PosixStartUp(&error), DosError::None) << error;
    ASSERT_FALSE(dir_.Path().empty());
  }
  void TearDown() override { PosixResetFaults(); }

  test::EnvGuard env_;
  TempDir dir_;
};

std::int64_t MonotonicMs() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// --- FileFind --------------------------------------------------------------

TEST_F(FilePosixTest, FindSkipsHiddenFilesAndDirectories) {
  dir_.Write(".ECHOS.DAT", "hidden");
  dir_.MakeDir("USERMSGS");
  FindInfo info{};
  std::memset(info.bytes, 0x55, sizeof info.bytes);
  EXPECT_EQ(FileFind(dir_ / ".ECHOS.DAT", info), 0);
  EXPECT_EQ(FileFind(dir_ / ".echos.dat", info), 0);
  EXPECT_EQ(FileFind(dir_ / "USERMSGS", info), 0);
  EXPECT_EQ(FileFind(dir_ / "*.*", info), 0);
  // No match leaves info as it was.
  for (std::uint8_t b : info.bytes) EXPECT_EQ(b, 0x55);
  // A find-next after a failed find-first finds nothing.
  EXPECT_EQ(FileFind("", info), 0);
}

TEST_F(FilePosixTest, FindMatchesWildcardsOnNormalFiles) {
  dir_.Write("MSGS_001.IDX", std::string(5, 'x'));
  dir_.Write("MSGS_002.IDX", std::string(300, 'x'));
  dir_.Write(".MSGS_003.IDX", "hidden");
  dir_.MakeDir("MSGS_004.IDX");
  FindInfo info{};
  ASSERT_NE(FileFind(dir_ / "msgs_*.idx", info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.bytes), 12), "MSGS_001.IDX");
  EXPECT_EQ(info.bytes[FindInfo::kSizeOffset], 5);
  ASSERT_NE(FileFind("", info), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.bytes), 12), "MSGS_002.IDX");
  EXPECT_EQ(info.bytes[FindInfo::kSizeOffset], 300 & 0xff);
  EXPECT_EQ(info.bytes[FindInfo::kSizeOffset + 1], 300 >> 8);
  EXPECT_EQ(FileFind("", info), 0);
  EXPECT_EQ(FileFind("", info), 0);

  dir_.Write("A.B", "");
  ASSERT_NE(FileFind(dir_ / "A.?", info), 0);
  // The name is padded with spaces.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.bytes), 12), "A.B         ");
}

// --- FileOpen --------------------------------------------------------------

TEST_F(FilePosixTest, OpenCreatesAMissingFile) {
  Handle h = FileOpen(dir_ / "MSGS_042.IDX", ShareMode);
  ASSERT_GE(h, 0);
  EXPECT_EQ(MeasuredSize(h), 0);
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(FileAppend(h, bytes), DosError::None);
  EXPECT_EQ(MeasuredSize(h), 3);
  EXPECT_EQ(FileClose(h), DosError::None);
  EXPECT_EQ(test::ReadHostFile(dir_ / "MSGS_042.IDX"), std::string("\1\2\3"));
  struct stat facts {};
  ASSERT_EQ(::stat((dir_ / "MSGS_042.IDX").c_str(), &facts), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(facts.st_mode & 0777, 0666 & ~mask);
}

int g_opens = 0;

TEST_F(FilePosixTest, BadNamesNeverReachTheDisk) {
  g_opens = 0;
  PosixSyscallTable().open = [](const char* path, int flags, mode_t mode) {
    ++g_opens;
    return ::open(path, flags, mode);
  };
  for (std::string name : {std::string(), dir_ / "*.DAT", dir_ / "MSGS_0?.IDX",
                           dir_ / "A*", std::string(300, 'a')}) {
    EXPECT_EQ(FileOpen(name, ShareMode), -1) << name;
    EXPECT_EQ(FileLastError(), DosError::BadName) << name;
    EXPECT_EQ(FileCreateNew(name), -1) << name;
  }
  EXPECT_EQ(FileDelete(dir_ / "*.*"), DosError::BadName);
  EXPECT_EQ(g_opens, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
}

// --- Byte offsets ----------------------------------------------------------

// --- Locks held by another process ----------------------------------------

// Holds an OFD write lock on bytes 216..323 of path in a child of its own:
// writes 'L' to the pipe once it holds it, then, after hold_ms (never when
// negative), checks that the bytes are still 'A', notes the time and releases.
struct LockHolder {
  pid_t pid = -1;
  int from_child = -1;
};

// An OFD write lock on the third 108-byte record, bytes 216..323.
struct flock ThirdRecord() {
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 216;
  range.l_len = 108;
  range.l_pid = 0;
  return range;
}

LockHolder HoldLock(const std::string& path, int hold_ms) {
  int p[2];
  LockHolder holder;
  if (::pipe(p) != 0) return holder;
  holder.pid = ::fork();
  if (holder.pid != 0) {
    ::close(p[1]);
    holder.from_child = p[0];
    return holder;
  }
  ::close(p[0]);
  int fd = ::open(path.c_str(), O_RDWR);
  struct flock range = ThirdRecord();
  if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &range) != 0) {
    (void)!::write(p[1], "E", 1);
    ::_exit(1);
  }
  (void)!::write(p[1], "L", 1);
  if (hold_ms < 0) {
    for (;;) ::pause();
  }
  struct timespec hold {hold_ms / 1000, (hold_ms % 1000) * 1000000L};
  ::nanosleep(&hold, nullptr);
  char held[108];
  bool untouched = ::pread(fd, held, sizeof held, 216) == 108;
  for (char c : held) untouched = untouched && c == 'A';
  std::int64_t released = MonotonicMs();
  range.l_type = F_UNLCK;
  ::fcntl(fd, F_OFD_SETLK, &range);
  (void)!::write(p[1], untouched ? "U" : "W", 1);
  (void)!::write(p[1], &released, sizeof released);
  ::_exit(0);
}

TEST_F(FilePosixTest, PutRecordWaitsForAnotherProcessesLock) {
  std::string path = dir_.Write("MSGBASES.DAT", std::string(400, 'A'));
  // The wait runs in a child of its own, so that this process never reads the
  // wait bound before the give-up test sets it.
  test::ChildResult r = test::RunInChild([&] {
    LockHolder holder = HoldLock(path, 1500);
    char c = 0;
    if (::read(holder.from_child, &c, 1) != 1 || c != 'L') _exit(10);
    Handle h = FileOpen(path, ShareMode);
    if (h < 0) _exit(11);
    std::uint8_t record[108];
    std::memset(record, 'B', sizeof record);
    std::int64_t start = MonotonicMs();
    if (FilePutRecord(h, 3, 108, record) != DosError::None) _exit(12);
    std::int64_t written = MonotonicMs();
    FileClose(h);
    std::int64_t released = 0;
    if (::read(holder.from_child, &c, 1) != 1) _exit(13);
    if (c != 'U') _exit(14);  // the record was written while the lock was held
    if (::read(holder.from_child, &released, sizeof released) != sizeof released) _exit(15);
    if (written < released) _exit(16);
    if (written - start < 1000) _exit(17);
    int status = 0;
    ::waitpid(holder.pid, &status, 0);
    _exit(0);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(test::ReadHostFile(path),
            std::string(216, 'A') + std::string(108, 'B') + std::string(76, 'A'));
}

// Another node must be able to lock a record as soon as the write is done,
// while this handle stays open.
TEST_F(FilePosixTest, PutRecordLetsGoOfItsLock) {
  std::string path = dir_.Write("MSGBASES.DAT", std::string(400, 'A'));
  Handle h = FileOpen(path, ShareMode);
  ASSERT_GE(h, 0);
  std::uint8_t record[108];
  std::memset(record, 'B', sizeof record);
  ASSERT_EQ(FilePutRecord(h, 3, 108, record), DosError::None);
  test::ChildResult r = test::RunInChild([&] {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock range = ThirdRecord();
    if (fd < 0) _exit(2);
    _exit(::fcntl(fd, F_OFD_SETLK, &range) == 0 ? 0 : 1);
  });
  FileClose(h);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0) << "the record stays locked after the write";
}

// What a failure says, to compare: its error's text, its step and its file.
std::string Said(const Failure& f) {
  return std::string(ErrorText(f.Error())) + " in " + std::string(f.Step()) + " " + std::string(f.File());
}

TEST_F(FilePosixTest, AWaitThatOutlastsTheBoundIsAFailureOfItsRoutine) {
  std::string path = dir_.Write("MSGBASES.DAT", std::string(400, 'A'));
  LockHolder holder = HoldLock(path, -1);
  char c = 0;
  ASSERT_EQ(::read(holder.from_child, &c, 1), 1);
  ASSERT_EQ(c, 'L');
  std::int64_t start = MonotonicMs();
  test::ChildResult r = test::RunInChild([&] {
    // WaitBoundPauses() reads the bound once, on first use: here.
    ::setenv("AREAROLL_WAIT_SECONDS", "1", 1);
    Handle h = FileOpen(path, ShareMode);
    if (h < 0) _exit(11);
    std::uint8_t record[108] = {};
    const DosError e = FilePutRecord(h, 3, 108, record);
    // The caller names its own step; the routine that gave up names the run's.
    std::printf("%s", Said(FailureOf(e, "writing an area record to", "C:\\OTHER")).c_str());
    std::fflush(stdout);
    _exit(e == DosError::WaitGivenUp && IsFinal(e) ? 0 : 12);
  });
  std::int64_t elapsed = MonotonicMs() - start;
  ::kill(holder.pid, SIGKILL);
  int status = 0;
  ::waitpid(holder.pid, &status, 0);
  ::close(holder.from_child);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, std::string(ErrorText(DosError::WaitGivenUp)) + " in writing a record of " + path);
  EXPECT_LT(elapsed, 10000);
  EXPECT_EQ(test::ReadHostFile(path), std::string(400, 'A'));
}

TEST_F(FilePosixTest, SigtermCutsAWaitShortUnlessTheRunIsUndone) {
  std::string path = dir_.Write("MSGBASES.DAT", std::string(400, 'A'));
  LockHolder holder = HoldLock(path, -1);
  char c = 0;
  ASSERT_EQ(::read(holder.from_child, &c, 1), 1);
  ASSERT_EQ(c, 'L');
  test::ChildResult r = test::RunInChild([&] {
    std::string ignored;
    PosixStartUp(&ignored);
    ::setenv("AREAROLL_WAIT_SECONDS", "1", 1);
    ::raise(SIGTERM);
    Handle h = FileOpen(path, ShareMode);
    if (h < 0) _exit(11);
    std::uint8_t record[108] = {};
    DosError e = FilePutRecord(h, 3, 108, record);
    std::printf("%s|", Said(FailureOf(e, "writing an area record to", "C:\\OTHER")).c_str());
    // The undo waits on, to the bound.
    FileWaitPastStop(true);
    e = FilePutRecord(h, 3, 108, record);
    std::printf("%s", std::string(ErrorText(e)).c_str());
    std::fflush(stdout);
    _exit(0);
  });
  ::kill(holder.pid, SIGKILL);
  int status = 0;
  ::waitpid(holder.pid, &status, 0);
  ::close(holder.from_child);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "Run stopped in writing a record of " + path + "|" +
                          std::string(ErrorText(DosError::WaitGivenUp)));
}

// --- Faults ----------------------------------------------------------------

TEST_F(FilePosixTest, AFullDiskIsReportedToTheCaller) {
  Handle h = FileOpen(dir_ / "ECHOS.DAT", ShareMode);
  ASSERT_GE(h, 0);
  std::vector<std::uint8_t> data(40000, 'e');
  // The disk takes 16K at a time; the second write call of the append fails.
  PosixSyscallTable().write = [](int fd, const void* buf, size_t len) -> ssize_t {
    return ::write(fd, buf, std::min<size_t>(len, 16384));
  };
  PosixSyscallTable().pwrite = [](int fd, const void* buf, size_t len, off_t at) -> ssize_t {
    return ::pwrite(fd, buf, std::min<size_t>(len, 16384), at);
  };
  PosixFailNth(PosixCall::Write, 2, ENOSPC);
  EXPECT_EQ(FileAppend(h, data), DosError::DiskFull);
  PosixFailNth(PosixCall::Write, 1, EDQUOT);
  EXPECT_EQ(FileWriteAt(h, 0, data), DosError::DiskFull);
  // A write that moves nothing is a full disk too.
  PosixSyscallTable().write = [](int, const void*, size_t) -> ssize_t { return 0; };
  EXPECT_EQ(FileAppend(h, data), DosError::DiskFull);
  PosixResetFaults();
  EXPECT_EQ(MeasuredSize(h), 16384);
  FileClose(h);
}

TEST_F(FilePosixTest, ADeviceErrorIsAFailureOfItsRoutineWithTheCallsDetail) {
  const std::string path = dir_ / "ECHOS.DAT";
  Handle h = FileOpen(path, ShareMode);
  ASSERT_GE(h, 0);
  PosixFailNth(PosixCall::Write, 1, EIO);
  const std::uint8_t data[] = {1, 2, 3};
  const DosError e = FileAppend(h, data);
  ASSERT_EQ(e, DosError::DeviceIo);
  EXPECT_TRUE(IsFinal(e));
  const Failure f = FailureOf(e, "appending an echo tag to", "C:\\OTHER");
  EXPECT_EQ(Said(f), "Device I/O error in appending to " + path);
  EXPECT_EQ(f.Detail(), "arearoll: write " + path + ": Input/output error\n");
  // An error that callers may pass over keeps the caller's step and file.
  PosixFailNth(PosixCall::Write, 1, ENOSPC);
  const Failure full = FailureOf(FileAppend(h, data), "appending an echo tag to", "ECHOS.DAT");
  EXPECT_EQ(Said(full), std::string(ErrorText(DosError::DiskFull)) + " in appending an echo tag to ECHOS.DAT");
  FileClose(h);
}

TEST_F(FilePosixTest, AReadOnlyFileIsRefusedAtOnce) {
  std::string path = dir_.Write("USERMSGS", "read only");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
  test::ChildResult r = test::RunInChild([&] {
    if (::geteuid() == 0) {
      // Root may write anything: refuse as nobody.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(77);
    }
    std::int64_t start = MonotonicMs();
    Handle h = FileOpen(path, ShareMode);
    if (h != -1) _exit(1);
    if (FileLastError() != DosError::AccessDenied) _exit(2);
    if (MonotonicMs() - start > 500) _exit(3);
    _exit(0);
  });
  ASSERT_TRUE(r.exited);
  if (r.code == 77) GTEST_SKIP() << "cannot become an unprivileged user";
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(test::ReadHostFile(path), "read only");
}

}  // namespace
}  // namespace dos
