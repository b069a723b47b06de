// /PLAN's try of the current directory, where the run makes TEMPFILE.TMP.
// Host only: unnamed files (O_TMPFILE) are Linux's, and the fallback is
// reached by refusing them in the backend's table of calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "platform/posix/sys-posix.h"
#include "support/bbs_drive.h"
#include "support/in_process.h"

namespace {

struct DirState {
  struct timespec mtime {};
  std::set<std::string> names;
  bool operator==(const DirState& o) const {
    return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && names == o.names;
  }
};

DirState StateOf(const std::string& dir) {
  DirState state;
  struct stat facts {};
  if (::stat(dir.c_str(), &facts) == 0) state.mtime = facts.st_mtim;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) state.names.insert(entry.path().filename());
  return state;
}

bool HasUnnamedFiles(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A file system without unnamed files, as the backend's open sees it.
int OpenWithoutUnnamedFiles(const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(path, flags, mode);
}

TEST(TempCreatable, ThePlansTryLeavesTheCurrentDirectoryAsItWas) {
  test::TypicalDrive drive;
  if (!HasUnnamedFiles(drive.Path())) GTEST_SKIP() << "the temporary directory's file system has no O_TMPFILE";
  // A tick of the clock between the drive's last change and the plan, so
  // that a name made and removed would show in the directory's time.
  const DirState before = StateOf(drive.Path());
  ::usleep(20000);
  const auto plan = test::RunInProcess(drive, "C:\\NEW.LST /TAGS /PLAN");
  ASSERT_EQ(plan.code, 0) << plan.output;
  EXPECT_NE(plan.output.find("A run would go through."), std::string::npos) << plan.output;
  EXPECT_TRUE(StateOf(drive.Path()) == before) << "the plan changed the current directory";
}

TEST(TempCreatable, WithoutUnnamedFilesThePlanTriesWithANameOfItsOwn) {
  test::TypicalDrive drive;
  const DirState before = StateOf(drive.Path());
  ::usleep(20000);
  const auto plan = test::RunInProcess(drive, "C:\\NEW.LST /TAGS /PLAN",
                                       [] { dos::PosixSyscallTable().open = OpenWithoutUnnamedFiles; });
  ASSERT_EQ(plan.code, 0) << plan.output;
  const DirState after = StateOf(drive.Path());
  // Its file is gone again, and made and removed it moved the directory's time.
  EXPECT_EQ(after.names, before.names);
  EXPECT_FALSE(after == before) << "no file was tried in the current directory";
}

}  // namespace
