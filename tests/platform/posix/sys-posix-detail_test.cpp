// The detail line that the error report writes to standard error on the
// host: which call failed on which host path, and the system's own message;
// where no call failed, the host path and the condition.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <span>
#include <string>

#include "platform/posix/sys-posix.h"
#include "platform/sys.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace dos {
namespace {

class DetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.ClearDriveMap();
    env_.Set("AREAROLL_WAIT_SECONDS", "5");
    std::string error;
    ASSERT_EQ(PosixStartUp(&error), DosError::None) << error;
  }
  void TearDown() override { PosixResetFaults(); }

  // The detail line that the failure of error in step on file takes, right
  // after the calls of before, in a child of its own; the calls of after come
  // between it and the report, as the undo's do.
  std::string Detail(const std::function<void()>& before, DosError error, const char* step,
                     const std::string& file, const std::function<void()>& after = [] {}) {
    auto r = test::RunInChild([&] {
      before();
      char line[4096];
      const std::size_t n = SysFailureDetail(error, step, file, std::span<char>(line, sizeof line));
      after();
      EXPECT_EQ(::write(STDERR_FILENO, line, n), static_cast<ssize_t>(n));
    });
    EXPECT_EQ(r.code, 0);
    return r.errors;
  }

  Handle Open(const std::string& path) {
    Handle h = -1;
    EXPECT_EQ(SysOpen(path.c_str(), 2, &h), DosError::None) << path;
    return h;
  }

  test::EnvGuard env_;
  test::TempDir dir_;
};

TEST_F(DetailTest, AFailedCallGivesItsPathAndTheSystemsMessage) {
  const std::string areas = dir_.Write("MSGBASES.DAT", "x");
  EXPECT_EQ(Detail(
                [&] {
                  PosixFailNth(PosixCall::Open, 1, EACCES);
                  Handle h = -1;
                  EXPECT_EQ(SysOpen(areas.c_str(), 2, &h), DosError::AccessDenied);
                },
                DosError::AccessDenied, "opening", areas),
            "arearoll: open " + areas + ": Permission denied\n");
  // A call on a handle names the file it was opened by.
  EXPECT_EQ(Detail(
                [&] {
                  Handle h = Open(areas);
                  PosixFailNth(PosixCall::Fsync, 1, EIO);
                  EXPECT_EQ(SysSync(h), DosError::DeviceIo);
                },
                DosError::DeviceIo, "flushing", areas),
            "arearoll: fsync " + areas + ": Input/output error\n");
}

TEST_F(DetailTest, TheFailureThatEndedTheRunOutlastsTheUndo) {
  const std::string areas = dir_.Write("MSGBASES.DAT", "x");
  const std::string echoes = dir_.Write("ECHOS.DAT", "y");
  Handle a = -1;
  Handle e = -1;
  EXPECT_EQ(Detail(
                [&] {
                  a = Open(areas);
                  e = Open(echoes);
                  PosixFailNth(PosixCall::Write, 1, ENOSPC);
                  std::uint32_t done = 0;
                  const std::uint8_t byte = 1;
                  EXPECT_EQ(SysWrite(a, &byte, 1, &done), DosError::DiskFull);
                },
                DosError::DiskFull, "writing an area record to", areas,
                [&] {
                  // The undo then fails on the same file and on another, in
                  // the same way and in another.
                  PosixFailNth(PosixCall::Write, 1, ENOSPC);
                  std::uint32_t done = 0;
                  const std::uint8_t byte = 2;
                  EXPECT_EQ(SysWrite(e, &byte, 1, &done), DosError::DiskFull);
                  PosixFailNth(PosixCall::Ftruncate, 1, EIO);
                  EXPECT_EQ(SysTruncate(a, 0), DosError::DeviceIo);
                }),
            "arearoll: write " + areas + ": No space left on device\n");
}

TEST_F(DetailTest, WithoutAFailedCallTheConditionIsNamed) {
  const std::string areas = dir_.Write("MSGBASES.DAT", "x");
  const std::string users = dir_.Write("USERMSGS", "u");
  struct Case {
    DosError error;
    const char* step;
    std::string file;
    std::string line;
  };
  const Case cases[] = {
      {DosError::WaitGivenUp, "writing a record of", areas,
       "arearoll: writing a record of " + areas +
           ": another program kept it, or a lock on it, past the wait bound (AREAROLL_WAIT_SECONDS=5)\n"},
      {DosError::IllegalFunction, "widening user records past 6553 areas in", users,
       "arearoll: widening user records past 6553 areas in " + users + ": Illegal function call\n"},
      {DosError::DiskFull, "making room for the widened", users,
       "arearoll: making room for the widened " + users + ": too little free space on its file system\n"},
  };
  for (const auto& c : cases) {
    // A failure of another kind, kept before, is not taken for it.
    EXPECT_EQ(Detail(
                  [&] {
                    PosixFailNth(PosixCall::Open, 1, EACCES);
                    Handle h = -1;
                    EXPECT_EQ(SysOpen(users.c_str(), 2, &h), DosError::AccessDenied);
                  },
                  c.error, c.step, c.file),
              c.line);
  }
}

TEST_F(DetailTest, AMissingDirectoryIsNamedWithTheDriveThatPlacesIt) {
  test::TempDir drive;
  const std::string file = "C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT";
  const std::string host = drive / "BBS/GLOBAL/SYSTEM/MSGBASES.DAT";
  const std::string tail = ": No such file or directory; there is no directory " + drive / "BBS/GLOBAL/SYSTEM" +
                           ": AREAROLL_DRIVE_C names the root of the BBS's drive, the directory that holds BBS";
  env_.Set("AREAROLL_DRIVE_C", drive.Path());
  test::CwdGuard cwd;
  ASSERT_EQ(::chdir(drive.Path().c_str()), 0);
  std::string error;
  ASSERT_EQ(PosixStartUp(&error), DosError::None) << error;
  auto open = [&] {
    Handle h = -1;
    EXPECT_EQ(SysOpen(file.c_str(), 2, &h), DosError::PathNotFound);
  };
  EXPECT_EQ(Detail(open, DosError::PathNotFound, "opening", file),
            "arearoll: open " + host + tail + " (now " + drive.Path() + ")\n");
  ASSERT_EQ(::chdir("/"), 0);
  env_.Unset("AREAROLL_DRIVE_C");
  ASSERT_EQ(PosixStartUp(&error), DosError::None) << error;
}

}  // namespace
}  // namespace dos
