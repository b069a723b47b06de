// The POSIX backend of platform/sys.h: the drive map, DOS names on the host,
// the errno mapping, locks across processes, searches and the fault seam.
#include "platform/posix/sys-posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "doslib/file.h"
#include "platform/sys.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace dos {
namespace {

using test::TempDir;

// Every test starts from the default map (C: is "/") and leaves it so.
class SysPosixTest : public ::testing::Test {
 protected:
  // The drive variables are cleared before StartUp builds the map, so a variable set in the shell
  // that runs the tests cannot change it. A failed assertion on the temp directory stops here, and
  // the test's body is then not run.
  void SetUp() override {
    env_.ClearDriveMap();
    ASSERT_FALSE(dir_.Path().empty());
    StartUp();
  }
  // Faults and the list file's name are state of the whole process, not of the fixture, so they
  // are reset here; left in place they would reach into the next test.
  void TearDown() override {
    PosixResetFaults();
    PosixUseHostListFile("");
    // The guards restore the environment and the directory after this body;
    // rebuild the map from what the next test will see.
    std::string ignored;
    // The process leaves the temp directory before the fixture is destroyed. A test's drive
    // variables may still be set, in which case "/" can lie outside their roots and the call
    // fails; the result is not looked at, because the next SetUp clears the variables and builds
    // its own map.
    if (::chdir("/") == 0) PosixStartUp(&ignored);
  }
  // A failed ASSERT returns from this helper alone: the test is marked as failed, but the caller
  // goes on with its next line.
  void StartUp() {
    std::string error;
    ASSERT_EQ(PosixStartUp(&error), DosError::None) << error;
  }
  void ChangeDir(const std::string& path) { ASSERT_EQ(::chdir(path.c_str()), 0) << path; }

  // Members are destroyed in reverse order, dir_ first and this guard last. TearDown has moved the
  // process out of dir_ by then.
  test::CwdGuard cwd_;
  test::EnvGuard env_;
  TempDir dir_;
};

// Plain ASCII folding, independent of the locale: "Lists/new.lst" becomes "LISTS/NEW.LST", while
// digits, separators and bytes above 127 stay as they are.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

// --- Drive map and path resolution -----------------------------------------

// A drive tree: C: and D: mapped, the working directory D:\Work.
class DriveMapTest : public SysPosixTest {
 protected:
  // The base SetUp runs first for a cleared environment. The second StartUp at the end is needed
  // because the variables and the working directory change after the first one built its map.
  void SetUp() override {
    SysPosixTest::SetUp();
    dir_.Write("c/BBS/Global/system/msgbases.dat", "x");
    dir_.Write("d/Work/Sub/f.txt", "y");
    // Three names that differ only in case, which needs a host file system that tells them apart.
    // In byte order they are Abc, aBC, abc, since capitals sort before small letters; the contents
    // are not read, the host names are what the cases compare.
    dir_.Write("d/Work/Abc", "upper first");
    dir_.Write("d/Work/aBC", "mixed");
    dir_.Write("d/Work/abc", "lower");
    env_.Set("AREAROLL_DRIVE_C", dir_ / "c");
    env_.Set("AREAROLL_DRIVE_D", dir_ / "d");
    ChangeDir(dir_ / "d/Work");
    StartUp();
  }
};

TEST_F(DriveMapTest, CurrentDriveIsTheOneThatHoldsTheWorkingDirectory) {
  // Drives count from A: as 0, so 3 is D:, whose root d holds the working directory d/Work.
  EXPECT_EQ(SysCurrentDrive(), 3);
}

TEST_F(DriveMapTest, ResolvesDosNames) {
  struct Case {
    const char* dos;
    const char* host;  // below the temp dir; "" for no host path at all
  };
  // Names without a drive start at D:\Work. In "..\..\..\..\WORK" the first step up reaches the
  // root of D:, the other three stay there, and WORK then matches d/Work. In "NEW\DIR\X.DAT"
  // nothing exists from NEW on, so the rest is appended in the case given.
  const Case cases[] = {
      // Case, both separators.
      {"C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT", "c/BBS/Global/system/msgbases.dat"},
      {"c:/bbs/global/system/msgbases.dat", "c/BBS/Global/system/msgbases.dat"},
      {"C:\\bbs/GLOBAL\\System/MsgBases.Dat", "c/BBS/Global/system/msgbases.dat"},
      {"C:\\", "c"},
      // An exact match first, else the first in byte order.
      {"aBC", "d/Work/aBC"},
      {"abc", "d/Work/abc"},
      {"ABC", "d/Work/Abc"},
      // X: alone is the current directory of X: its root, or the working
      // directory on the current drive.
      {"C:BBS\\GLOBAL", "c/BBS/Global"},
      {"D:SUB\\F.TXT", "d/Work/Sub/f.txt"},
      {"SUB\\F.TXT", "d/Work/Sub/f.txt"},
      {"\\WORK\\SUB", "d/Work/Sub"},
      {"/work/sub/", "d/Work/Sub"},
      // Dots, never above the root.
      {".\\SUB\\.\\..\\SUB\\F.TXT", "d/Work/Sub/f.txt"},
      {"..\\..\\..\\..\\WORK", "d/Work"},
      {"C:\\..\\BBS", "c/BBS"},
      // Missing names are kept as given, for creation.
      {"NEW.LST", "d/Work/NEW.LST"},
      {"NEW\\DIR\\X.DAT", "d/Work/NEW/DIR/X.DAT"},
      {"SUB\\New.Dat", "d/Work/Sub/New.Dat"},
      // No such drive.
      {"E:\\X", ""},
      {"1:\\X", ""},
  };
  for (const Case& c : cases) {
    // A drive outside the map has no host path, which PosixHostPath reports as an empty string;
    // other cases are compared with the full path below the temp directory.
    std::string expected = *c.host == '\0' ? std::string() : dir_ / c.host;
    if (std::string(c.host) == "c") expected = dir_ / "c";
    EXPECT_EQ(PosixHostPath(c.dos), expected) << c.dos;
  }
}

TEST_F(DriveMapTest, OpensThroughTheMap) {
  Handle h = -1;
  // Mode 0 opens for reading only. The one byte read back shows that the upper-case DOS name led
  // to msgbases.dat below c and not to a new or different file.
  ASSERT_EQ(SysOpen("C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT", 0, &h), DosError::None);
  std::uint8_t byte = 0;
  std::uint32_t done = 0;
  EXPECT_EQ(SysRead(h, &byte, 1, &done), DosError::None);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(byte, 'x');
  EXPECT_EQ(SysClose(h), DosError::None);
  // An unmapped drive is a path that cannot be found, not a missing file, so a caller can tell the
  // two apart.
  EXPECT_EQ(SysOpen("E:\\X", 0, &h), DosError::PathNotFound);
}

// Three roots hold the working directory d/Work/Sub: the temp directory (C:), d (D:, still set by
// the fixture) and d/Work (Q:). The longest one has to win whatever the order of the letters, or
// relative names would be resolved against another drive's root.
TEST_F(DriveMapTest, DeepestRootWins) {
  env_.Set("AREAROLL_DRIVE_C", dir_.Path());
  env_.Set("AREAROLL_DRIVE_Q", dir_ / "d/Work");
  ChangeDir(dir_ / "d/Work/Sub");
  StartUp();
  EXPECT_EQ(SysCurrentDrive(), 'Q' - 'A');
  EXPECT_EQ(PosixHostPath("F.TXT"), dir_ / "d/Work/Sub/f.txt");
  EXPECT_EQ(PosixHostPath("\\SUB"), dir_ / "d/Work/Sub");
  // C: is not the current drive here, so "C:" without a separator means its root. The D after it
  // is an ordinary directory name and matches d.
  EXPECT_EQ(PosixHostPath("C:D\\WORK"), dir_ / "d/Work");
}

TEST_F(DriveMapTest, NoDriveHoldsTheWorkingDirectory) {
  // The temp directory is the parent of both roots and lies inside neither, so no drive letter can
  // be given to it.
  ChangeDir(dir_.Path());
  std::string error;
  EXPECT_NE(PosixStartUp(&error), DosError::None);
  EXPECT_NE(error.find("working directory"), std::string::npos) << error;
  EXPECT_NE(error.find(dir_.Path()), std::string::npos) << error;
  // The map in force is kept.
  EXPECT_EQ(SysCurrentDrive(), 3);
}

// C: and D: are still good, yet one bad root makes start-up as a whole fail. The message has to
// name the variable at fault.
TEST_F(DriveMapTest, ARootThatIsNoDirectory) {
  env_.Set("AREAROLL_DRIVE_G", dir_ / "missing");
  std::string error;
  EXPECT_NE(PosixStartUp(&error), DosError::None);
  EXPECT_NE(error.find("AREAROLL_DRIVE_G"), std::string::npos) << error;
}

TEST_F(SysPosixTest, WithoutAMapCIsTheHostRoot) {
  EXPECT_EQ(SysCurrentDrive(), 2);
  dir_.Write("sysop/new.lst", "list");
  // A host path on the command line, upper-cased with the rest of the tail.
  std::string upper = Upper(dir_ / "sysop/new.lst");
  // With C: at "/" a leading slash means the host's root, so the upper-cased path is looked up
  // name by name, the temp directory's own parents included.
  EXPECT_EQ(PosixHostPath(upper.c_str()), dir_ / "sysop/new.lst");
  Handle h = -1;
  ASSERT_EQ(SysOpen(upper.c_str(), 0, &h), DosError::None);
  EXPECT_EQ(SysClose(h), DosError::None);
  ChangeDir(dir_.Path());
  StartUp();
  EXPECT_EQ(PosixHostPath("SYSOP\\NEW.LST"), dir_ / "sysop/new.lst");
}

// --- Opening and creating --------------------------------------------------

TEST_F(SysPosixTest, OpenErrors) {
  dir_.MakeDir("sub");
  dir_.Write(".hidden", "h");
  Handle h = -1;
  // The host answers ENOENT in both of these cases. A missing last name has to become FileNotFound
  // and a missing directory before it PathNotFound, so the errno alone is not enough to decide.
  EXPECT_EQ(SysOpen((dir_ / "missing.dat").c_str(), 2, &h), DosError::FileNotFound);
  EXPECT_EQ(SysOpen((dir_ / "nodir/missing.dat").c_str(), 2, &h), DosError::PathNotFound);
  // The host lets a directory be opened for reading, so mode 0 needs a check of its own to come
  // out as AccessDenied; mode 2 fails on the host as well.
  EXPECT_EQ(SysOpen((dir_ / "sub").c_str(), 0, &h), DosError::AccessDenied);
  EXPECT_EQ(SysOpen((dir_ / "sub").c_str(), 2, &h), DosError::AccessDenied);
  // The file x does not exist, yet the answer is about the mode: 3 is no valid access, and that
  // counts before the missing name.
  EXPECT_EQ(SysOpen((dir_ / "x").c_str(), 3, &h), DosError::IllegalFunction);
  // A hidden file may still be opened by its name.
  ASSERT_EQ(SysOpen((dir_ / ".HIDDEN").c_str(), 2, &h), DosError::None);
  EXPECT_EQ(SysClose(h), DosError::None);
  // Nothing was opened between the two closes, so the descriptor's number cannot have been given
  // out again and the second close must fail.
  EXPECT_EQ(SysClose(h), DosError::InvalidHandle);
}

// The kernel lets root write a file whatever its permission bits say, so the refusal has to come
// from the backend looking at the bits. Run by another user, the same expectations hold through
// the kernel's own check.
TEST_F(SysPosixTest, AFileThatNoOneMayWriteIsRefusedForWritingEvenToRoot) {
  const std::string path = dir_.Write("MSGBASES.DAT", "x");
  std::filesystem::permissions(path, std::filesystem::perms(0444));
  Handle h = -1;
  // 194 is 192 + 2: its low bits ask for reading and writing just as mode 2 does, and the higher
  // bits must not hide that from the check.
  for (std::uint8_t mode : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{194}}) {
    EXPECT_EQ(SysOpen(path.c_str(), mode, &h), DosError::AccessDenied) << int{mode};
  }
  // Reading it is fine, and so is writing once one of the bits allows it.
  ASSERT_EQ(SysOpen(path.c_str(), 0, &h), DosError::None);
  EXPECT_EQ(SysClose(h), DosError::None);
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  ASSERT_EQ(SysOpen(path.c_str(), 2, &h), DosError::None);
  EXPECT_EQ(SysClose(h), DosError::None);
  // A file that the umask makes read-only is still the run's to write.
  mode_t mask = ::umask(0277);
  // A umask of 0277 takes away the owner's write bit, so the new file is read-only from the moment
  // it exists. The test for write bits must therefore not be applied to a file that this very call
  // made.
  DosError made = SysCreate((dir_ / "NEW.IDX").c_str(), &h);
  ::umask(mask);
  // The assertion comes after the umask is put back, because a failed one leaves the test and
  // would hand the narrow mask to the tests after it.
  ASSERT_EQ(made, DosError::None);
  EXPECT_EQ(SysClose(h), DosError::None);
}

// The host's rename onto a symbolic link replaces the link itself. Here the link must stay and its
// target take the new content, so the rename has to be made onto the path that the link leads to,
// in another directory.
TEST_F(SysPosixTest, ReplaceThroughASymbolicLinkKeepsTheLink) {
  test::TempDir store;
  const std::string target = store.Write("real/USERMSGS", "old");
  std::filesystem::create_symlink(target, dir_ / "USERMSGS");
  dir_.Write("TEMPFILE.TMP", "new");
  bool same = false;
  // The answer has to be about the link's target, where the rename will land, since a rename works
  // only within one file system.
  ASSERT_EQ(SysSameDisk((dir_ / "TEMPFILE.TMP").c_str(), (dir_ / "USERMSGS").c_str(), &same), DosError::None);
  EXPECT_TRUE(same);
  ASSERT_EQ(SysReplace((dir_ / "TEMPFILE.TMP").c_str(), (dir_ / "USERMSGS").c_str()), DosError::None);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "USERMSGS"));
  EXPECT_EQ(std::filesystem::read_symlink(dir_ / "USERMSGS"), target);
  EXPECT_EQ(test::ReadHostFile(target), "new");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "TEMPFILE.TMP"));
  // The name given is that of a file, through the link; the call works out which directory has to
  // be synced.
  EXPECT_EQ(SysSyncDir((dir_ / "USERMSGS").c_str()), DosError::None);
}

TEST_F(SysPosixTest, TheListFileAsTheShellNamedIt) {
  test::TempDir lists;
  // Both spellings exist on purpose. By the DOS rules LISTS/NEW.LST would find NEW.LST, the exact
  // match, so reading "exact" shows that the path typed on the command line comes first.
  lists.Write("Lists/new.lst", "exact");
  lists.Write("Lists/NEW.LST", "capitals");
  lists.Write("Lists/.quiet.lst", "hidden");
  ChangeDir(lists.Path());
  StartUp();
  struct Case {
    std::string argument;
    const char* bytes;
  };
  const Case cases[] = {
      {"Lists/new.lst", "exact"},
      {lists / "Lists/new.lst", "exact"},
      {"./Lists/.quiet.lst", "hidden"},
  };
  for (const auto& c : cases) {
    PosixUseHostListFile(c.argument);
    // The run names the list in capitals; that name is the file as typed.
    const std::string name = Upper(c.argument);
    SysFound found{};
    // The search and the open both take the upper-cased name. The third case is a hidden file,
    // which a search passes over unless it is the named list file.
    ASSERT_EQ(SysFindFirst(name.c_str(), &found), DosError::None) << c.argument;
    Handle h = -1;
    ASSERT_EQ(SysOpen(name.c_str(), 0, &h), DosError::None) << c.argument;
    std::uint8_t buffer[16] = {};
    std::uint32_t done = 0;
    ASSERT_EQ(SysRead(h, buffer, sizeof buffer, &done), DosError::None);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), done), c.bytes) << c.argument;
    EXPECT_EQ(SysClose(h), DosError::None);
  }
  // A name that is no regular file leaves the DOS reading, with its rules.
  for (const std::string argument : {"Lists", "Lists/missing.lst", ""}) {
    PosixUseHostListFile(argument);
    EXPECT_EQ(PosixHostPath("LISTS\\NEW.LST"), lists / "Lists/NEW.LST") << argument;
  }
  // Set and then cleared: the hidden file must be out of reach of a search again, which shows that
  // the earlier name is forgotten and not merely covered.
  PosixUseHostListFile("Lists/.quiet.lst");
  PosixUseHostListFile("");
  SysFound found{};
  EXPECT_EQ(SysFindFirst("LISTS\\.QUIET.LST", &found), DosError::FileNotFound);
}

TEST_F(SysPosixTest, HandlesAreNotInherited) {
  dir_.Write("a.dat", "a");
  Handle h = -1;
  ASSERT_EQ(SysOpen((dir_ / "a.dat").c_str(), 2, &h), DosError::None);
  // A handle is the host's descriptor itself, so fcntl can be asked about it directly. Without the
  // close-on-exec flag a program started by this process would keep the file open.
  EXPECT_NE(::fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
  // The access mode is a small number inside the flags and not a set of single bits, hence the
  // mask. DOS mode 2 becomes O_RDWR and mode 1, below, O_WRONLY.
  EXPECT_EQ(::fcntl(h, F_GETFL) & O_ACCMODE, O_RDWR);
  SysClose(h);
  ASSERT_EQ(SysOpen((dir_ / "a.dat").c_str(), 1, &h), DosError::None);
  EXPECT_EQ(::fcntl(h, F_GETFL) & O_ACCMODE, O_WRONLY);
  SysClose(h);
  ASSERT_EQ(SysCreate((dir_ / "b.dat").c_str(), &h), DosError::None);
  EXPECT_NE(::fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
  SysClose(h);
}

TEST_F(SysPosixTest, CreateKeepsAnExistingFile) {
  std::string path = dir_.Write("keep.dat", "12345");
  Handle h = -1;
  // The upper-cased name finds keep.dat, which is opened without being cut to nothing. A plain
  // create on the host would have made a second file beside it, which the last check rules out.
  ASSERT_EQ(SysCreate(Upper(path).c_str(), &h), DosError::None);
  SysClose(h);
  EXPECT_EQ(test::ReadHostFile(path), "12345");
  EXPECT_FALSE(std::filesystem::exists(Upper(path)));
}

TEST_F(SysPosixTest, CreateNewRefusesAnExistingNameAndSymlinks) {
  std::string path = dir_.Write("old.dat", "old");
  Handle h = -1;
  EXPECT_EQ(SysCreateNew(path.c_str(), &h), DosError::FileExists);
  // The host would accept this name as a new one, since it differs in case; the backend has to
  // find old.dat by its own lookup before it creates anything.
  EXPECT_EQ(SysCreateNew(Upper(path).c_str(), &h), DosError::FileExists);
  std::filesystem::create_symlink(dir_ / "target.dat", dir_ / "link.dat");
  // The link leads nowhere, yet its name is taken. Following it would create target.dat, possibly
  // in a directory that the caller did not mean.
  EXPECT_EQ(SysCreateNew((dir_ / "link.dat").c_str(), &h), DosError::FileExists);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "target.dat"));
  ASSERT_EQ(SysCreateNew((dir_ / "NEW.DAT").c_str(), &h), DosError::None);
  SysClose(h);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "NEW.DAT"));
}

// What a DOS disk cannot hold: a named pipe, a device, a symbolic link to
// nothing. Each is refused at once, without waiting for a pipe's other end,
// and a link's missing target is never made.
TEST_F(SysPosixTest, NamesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
  // Opening a pipe normally waits until the other end is opened too, and nobody opens it here.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.dat").c_str(), 0644), 0);
  std::filesystem::create_symlink(dir_ / "nothing.dat", dir_ / "dangling.dat");
  std::filesystem::create_symlink("/dev/null", dir_ / "null.dat");
  for (const char* name : {"pipe.dat", "dangling.dat", "null.dat"}) {
    const std::string path = dir_ / name;
    // A child, so that an open that waits ends at the alarm, not the test.
    test::ChildResult r = test::RunInChild([&] {
      ::alarm(20);
      std::string ignored;
      if (PosixStartUp(&ignored) != DosError::None) ::_exit(2);
      Handle h = -1;
      // The exit code tells which step failed: 10 to 12 for an open in mode 0 to 2, 20 and 21 for
      // the two creates, 30 for the facts.
      for (std::uint8_t mode : {0, 1, 2}) {
        if (SysOpen(path.c_str(), mode, &h) != DosError::NotRegularFile) ::_exit(10 + mode);
      }
      if (SysCreate(path.c_str(), &h) != DosError::NotRegularFile) ::_exit(20);
      // SysCreateNew differs from SysCreate here: it needs a free name, so what stands behind the
      // name does not matter and the answer is FileExists.
      if (SysCreateNew(path.c_str(), &h) != DosError::FileExists) ::_exit(21);
      SysFileFacts facts{};
      // A dangling link counts as existing but not regular. Reported as missing, it would look
      // like a free name to a caller that means to create the file.
      if (SysStat(path.c_str(), &facts) != DosError::None || !facts.exists || facts.regular) ::_exit(30);
      ::_exit(0);
    });
    EXPECT_TRUE(r.exited) << name << " signal " << r.signal;
    EXPECT_EQ(r.code, 0) << name;
    // symlink_status does not follow links, so this sees the name itself: the pipe is still a pipe
    // and the links are still links, not replaced by files.
    EXPECT_EQ(std::filesystem::symlink_status(path).type(),
              std::string(name) == "pipe.dat" ? std::filesystem::file_type::fifo : std::filesystem::file_type::symlink);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "nothing.dat")));
}

TEST_F(SysPosixTest, ALinkToAFileOpensAndCreatesThroughTheLink) {
  const std::string target = dir_.Write("real.dat", "12345");
  std::filesystem::create_symlink(target, dir_ / "link.dat");
  Handle h = -1;
  ASSERT_EQ(SysCreate((dir_ / "link.dat").c_str(), &h), DosError::None);
  std::uint32_t done = 0;
  const std::uint8_t byte = '6';
  // The handle is fresh and its pointer stands at the start, so the append has to go to the end of
  // the file by itself: "12345" becomes "123456".
  ASSERT_EQ(SysAppend(h, &byte, 1, &done), DosError::None);
  SysClose(h);
  ASSERT_EQ(SysOpen((dir_ / "link.dat").c_str(), 2, &h), DosError::None);
  SysClose(h);
  EXPECT_EQ(test::ReadHostFile(target), "123456");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.dat"));
  SysFileFacts facts{};
  ASSERT_EQ(SysStat((dir_ / "link.dat").c_str(), &facts), DosError::None);
  EXPECT_TRUE(facts.regular);
  // The size is that of the target, 6 bytes, and not the length of the path stored in the link.
  EXPECT_EQ(facts.size, 6);
}

TEST_F(SysPosixTest, SizesPastTwoGigabytesAreMeasuredInFull) {
  const std::string path = dir_.Write("big.dat", "");
  // 3221225477 bytes, above the 2147483647 that a signed 32-bit number can hold, so a size cut to
  // 32 bits anywhere on its way would show.
  constexpr std::int64_t kSize = 3LL * 1024 * 1024 * 1024 + 5;
  ASSERT_EQ(::truncate(path.c_str(), kSize), 0);  // sparse: no disk space taken
  SysFileFacts facts{};
  ASSERT_EQ(SysStat(path.c_str(), &facts), DosError::None);
  EXPECT_EQ(facts.size, kSize);
}

// Memory that runs out inside the backend, where it reads a directory's
// names: the call fails with InsufficientMemory instead of throwing.
TEST_F(SysPosixTest, AnExhaustedHeapIsAnError) {
  dir_.Write("sub/a.dat", "a");
  // The exception is thrown from the observer, which runs just before the directory is read. The
  // names are given in capitals so that the lookup has to read the directory to find them.
  PosixObserveCalls([](PosixCall which, int, const char*) {
    if (which == PosixCall::Readdir) throw std::bad_alloc();
  });
  SysFileFacts facts{};
  EXPECT_EQ(SysStat((dir_ / "SUB/A.DAT").c_str(), &facts), DosError::InsufficientMemory);
  Handle h = -1;
  EXPECT_EQ(SysOpen((dir_ / "SUB/A.DAT").c_str(), 0, &h), DosError::InsufficientMemory);
  PosixObserveCalls(nullptr);
  // The same lookup works once the observer is off, so the failed attempt left no half-filled
  // table of names behind.
  EXPECT_EQ(SysStat((dir_ / "SUB/A.DAT").c_str(), &facts), DosError::None);
  EXPECT_TRUE(facts.exists);
}

TEST_F(SysPosixTest, SeekReadWriteTruncate) {
  Handle h = -1;
  ASSERT_EQ(SysCreate((dir_ / "rw.dat").c_str(), &h), DosError::None);
  const std::uint8_t data[] = {'h', 'e', 'l', 'l', 'o'};
  std::uint32_t done = 0;
  ASSERT_EQ(SysWrite(h, data, 5, &done), DosError::None);
  EXPECT_EQ(done, 5);
  std::int32_t pos = -1;
  // Origin 2 counts from the end, 1 from the current position and 0 from the start.
  EXPECT_EQ(SysSeek(h, 0, 2, &pos), DosError::None);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(SysSeek(h, 1, 0, &pos), DosError::None);
  EXPECT_EQ(pos, 1);
  std::uint8_t got[8] = {};
  EXPECT_EQ(SysRead(h, got, 8, &done), DosError::None);
  // Eight bytes are asked for at position 1 of a file of five: the four that are left come back
  // with no error, so a short count is how the end of the file shows.
  EXPECT_EQ(done, 4);
  EXPECT_EQ(std::memcmp(got, "ello", 4), 0);
  // A position before the start is refused as IllegalFunction.
  EXPECT_EQ(SysSeek(h, -10, 0, &pos), DosError::IllegalFunction);
  EXPECT_EQ(SysTruncate(h, 2), DosError::None);
  EXPECT_EQ(SysSync(h), DosError::None);
  EXPECT_EQ(SysSeek(h, 0, 2, &pos), DosError::None);
  // The file was cut to two bytes while the pointer stood past that; a seek to the end gives the
  // new end, 2.
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(SysClose(h), DosError::None);
  EXPECT_EQ(SysSeek(h, 0, 2, &pos), DosError::InvalidHandle);
  EXPECT_EQ(SysWrite(h, data, 1, &done), DosError::InvalidHandle);
}

// Each handle has its own pointer, which reads and writes move; the end is
// where the file ends now, whoever wrote last.
TEST_F(SysPosixTest, EachHandleKeepsItsOwnPointer) {
  const std::string path = dir_ / "ptr.dat";
  Handle h = -1, other = -1;
  ASSERT_EQ(SysCreate(path.c_str(), &h), DosError::None);
  ASSERT_EQ(SysOpen(path.c_str(), 2, &other), DosError::None);
  std::uint32_t done = 0;
  std::int32_t pos = -1;
  ASSERT_EQ(SysWrite(h, reinterpret_cast<const std::uint8_t*>("abc"), 3, &done), DosError::None);
  EXPECT_EQ(SysSeek(h, 0, 1, &pos), DosError::None);
  EXPECT_EQ(pos, 3);
  // The second handle still stands at 0, so its write overlays "abc" with "xyz" while the first
  // one stays at 3. Its next write goes to the end, which makes "xyz123"; the first handle then
  // sees the end at 6, steps back two to 4 and reads "23".
  ASSERT_EQ(SysWrite(other, reinterpret_cast<const std::uint8_t*>("xyz"), 3, &done), DosError::None);
  EXPECT_EQ(SysSeek(other, 0, 2, &pos), DosError::None);
  ASSERT_EQ(SysWrite(other, reinterpret_cast<const std::uint8_t*>("123"), 3, &done), DosError::None);
  EXPECT_EQ(SysSeek(h, 0, 2, &pos), DosError::None);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(SysSeek(h, -2, 1, &pos), DosError::None);
  EXPECT_EQ(pos, 4);
  std::uint8_t got[8] = {};
  EXPECT_EQ(SysRead(h, got, 8, &done), DosError::None);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), done), "23");
  EXPECT_EQ(SysSeek(h, 0, 1, &pos), DosError::None);
  EXPECT_EQ(pos, 6);
  SysClose(h);
  SysClose(other);
  EXPECT_EQ(test::ReadHostFile(path), "xyz123");
}

// A file open only for reading is read ahead: reads anywhere in it, across
// the blocks, still give its bytes.
TEST_F(SysPosixTest, ReadsAheadGiveTheFilesBytes) {
  // 204877 bytes, three full blocks of 65536 and a part of a fourth. The content changes with the
  // position, so bytes taken from a neighbouring place would differ.
  std::string content(200 * 1024 + 77, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
  const std::string path = dir_.Write("list.txt", content);
  Handle h = -1;
  ASSERT_EQ(SysOpen(path.c_str(), 0, &h), DosError::None);
  std::int32_t pos = -1;
  // The offsets cross a block's edge (65535), start on one (65536), stand at the very end (204877,
  // nothing left to read) and just before it (204870, seven bytes left). The last one goes back to
  // the start, after later blocks were read.
  for (std::int32_t at : {0, 100, 65535, 65536, 131000, 204800, 204877, 204870, 7}) {
    // Going to the end first moves the pointer away from the last read, and it must give the
    // file's size even though the bytes read ahead stop elsewhere.
    ASSERT_EQ(SysSeek(h, 0, 2, &pos), DosError::None);
    EXPECT_EQ(pos, static_cast<std::int32_t>(content.size()));
    ASSERT_EQ(SysSeek(h, at, 0, &pos), DosError::None);
    std::uint8_t got[128];
    std::uint32_t done = 0;
    ASSERT_EQ(SysRead(h, got, sizeof got, &done), DosError::None);
    std::size_t want = std::min<std::size_t>(sizeof got, content.size() - static_cast<std::size_t>(at));
    // A read may stop at the end of a block; the next one goes on from there.
    ASSERT_LE(done, want);
    std::string read(reinterpret_cast<char*>(got), done);
    while (read.size() < want) {
      ASSERT_EQ(SysRead(h, got, static_cast<std::uint32_t>(want - read.size()), &done), DosError::None);
      // A read of no bytes before the wanted count is reached would keep this loop going for ever,
      // so it fails the test instead.
      ASSERT_GT(done, 0u);
      read.append(reinterpret_cast<char*>(got), done);
    }
    EXPECT_EQ(read, content.substr(static_cast<std::size_t>(at), want)) << at;
  }
  SysClose(h);
}

// --- Names -----------------------------------------------------------------

TEST_F(SysPosixTest, DeleteAndReplace) {
  std::string from = dir_.Write("tempfile.tmp", "new");
  std::string to = dir_.Write("usermsgs", "old");
  // Both names are given in capitals and must find the small-letter files. A target that was not
  // found would leave usermsgs as it is and make a second file.
  EXPECT_EQ(SysReplace(Upper(from).c_str(), Upper(to).c_str()), DosError::None);
  EXPECT_EQ(test::ReadHostFile(to), "new");
  EXPECT_FALSE(std::filesystem::exists(from));
  // The source was moved away by the first replace, so the missing file is the source. In the next
  // line it is the target's directory, which gives PathNotFound.
  EXPECT_EQ(SysReplace(from.c_str(), to.c_str()), DosError::FileNotFound);
  EXPECT_EQ(SysReplace(to.c_str(), (dir_ / "nodir/x").c_str()), DosError::PathNotFound);
  dir_.Write("full/inner", "i");
  // A directory with something in it cannot be replaced by a file, and the target name counts as
  // taken.
  EXPECT_EQ(SysReplace(to.c_str(), (dir_ / "full").c_str()), DosError::FileExists);
  EXPECT_EQ(SysDelete(Upper(to).c_str()), DosError::None);
  EXPECT_FALSE(std::filesystem::exists(to));
  EXPECT_EQ(SysDelete(to.c_str()), DosError::FileNotFound);
  EXPECT_EQ(SysDelete((dir_ / "nodir/x").c_str()), DosError::PathNotFound);
}

TEST_F(SysPosixTest, StatSameDiskFreeSpace) {
  std::string path = dir_.Write("sized.dat", std::string(300, 'z'));
  dir_.MakeDir("sub");
  SysFileFacts facts{};
  EXPECT_EQ(SysStat(Upper(path).c_str(), &facts), DosError::None);
  EXPECT_TRUE(facts.exists);
  EXPECT_FALSE(facts.directory);
  EXPECT_EQ(facts.size, 300);
  EXPECT_EQ(SysStat((dir_ / "sub").c_str(), &facts), DosError::None);
  EXPECT_TRUE(facts.exists);
  EXPECT_TRUE(facts.directory);
  // A missing name is no error for SysStat: the call succeeds and the answer is in the exists
  // flag, so callers have to look at both.
  EXPECT_EQ(SysStat((dir_ / "none").c_str(), &facts), DosError::None);
  EXPECT_FALSE(facts.exists);
  bool same = false;
  // sub/new.tmp does not exist yet, so the disk has to be worked out from its directory. That is
  // what a caller needs before it makes a temporary file.
  EXPECT_EQ(SysSameDisk(path.c_str(), (dir_ / "sub/new.tmp").c_str(), &same), DosError::None);
  EXPECT_TRUE(same);
  if (std::filesystem::exists("/proc/self")) {
    // /proc is a file system of its own, so a file there is on another disk than the temp
    // directory. The check is left out where it is not mounted.
    EXPECT_EQ(SysSameDisk(path.c_str(), "/proc/self/status", &same), DosError::None);
    EXPECT_FALSE(same);
  }
  std::int32_t free_bytes = -1;
  EXPECT_EQ(SysFreeSpace((dir_ / "sub/new.tmp").c_str(), &free_bytes), DosError::None);
  EXPECT_GT(free_bytes, 0);
  EXPECT_EQ(SysFreeSpace((dir_ / "nodir/new.tmp").c_str(), &free_bytes), DosError::PathNotFound);
}

// A file system that shows no blocks at all (fusefat) says nothing of its
// free space; one that shows blocks, none of them free, is full.
TEST_F(SysPosixTest, FreeSpaceOfAFileSystemWithoutFigures) {
  // A static, because a function put into the table can carry no captured variables; the test
  // changes the figure between the two calls.
  static fsblkcnt_t blocks;
  PosixSyscallTable().statvfs = [](const char*, struct statvfs* facts) {
    *facts = {};
    facts->f_frsize = 1024;
    facts->f_blocks = blocks;
    return 0;
  };
  std::int32_t free_bytes = -1;
  blocks = 0;
  EXPECT_EQ(SysFreeSpace((dir_ / "new.tmp").c_str(), &free_bytes), DosError::None);
  // With no figures at all the answer is the largest number the result can hold, so that a caller
  // checking for room is not stopped by a file system that does not tell.
  EXPECT_EQ(free_bytes, INT32_MAX);
  // 8192 blocks of 1024 bytes with the free counts left at 0: the disk has a size and is full, so
  // 0 is a real answer here.
  blocks = 8192;
  EXPECT_EQ(SysFreeSpace((dir_ / "new.tmp").c_str(), &free_bytes), DosError::None);
  EXPECT_EQ(free_bytes, 0);
}

TEST_F(SysPosixTest, CopyAccess) {
  std::string model = dir_.Write("model.dat", "m");
  ASSERT_EQ(::chmod(model.c_str(), 0640), 0);
  Handle h = -1;
  ASSERT_EQ(SysCreate((dir_ / "copy.dat").c_str(), &h), DosError::None);
  EXPECT_EQ(SysCopyAccess(Upper(model).c_str(), h), DosError::None);
  struct stat facts {};
  ASSERT_EQ(::fstat(h, &facts), 0);
  // The mask drops the file type, which st_mode holds as well, and keeps the permission bits:
  // 0640, as on the model, whatever the umask made of the new file.
  EXPECT_EQ(facts.st_mode & 07777, 0640u);
  EXPECT_EQ(SysCopyAccess((dir_ / "none").c_str(), h), DosError::FileNotFound);
  SysClose(h);
}

// --- Locks across processes ------------------------------------------------

TEST_F(SysPosixTest, LockConflictsWithAnotherProcess) {
  std::string path = dir_.Write("locked.dat", std::string(400, 'A'));
  // One pipe tells the test that the lock is held; the other keeps the child waiting, because its
  // lock would be released as soon as it ended.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The other node: its own open file, a classic lock as a file server's.
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    // The range covers bytes 216 to 323, since 216 + 108 = 324 is the first byte after it.
    range.l_start = 216;
    range.l_len = 108;
    char c = ::fcntl(fd, F_SETLK, &range) == 0 ? 'L' : 'E';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  Handle h = -1;
  ASSERT_EQ(SysOpen(path.c_str(), 2, &h), DosError::None);
  EXPECT_EQ(SysLock(h, 216, 108, true), DosError::LockViolation);
  // Byte 323 is the last one locked, so a single byte of overlap is enough for a conflict. The
  // ranges on both sides, 0 to 215 and 324 to 333, only touch it and must be granted.
  EXPECT_EQ(SysLock(h, 323, 1, true), DosError::LockViolation);
  EXPECT_EQ(SysLock(h, 0, 216, true), DosError::None);
  EXPECT_EQ(SysLock(h, 0, 216, false), DosError::None);
  EXPECT_EQ(SysLock(h, 324, 10, true), DosError::None);
  EXPECT_EQ(SysLock(h, 324, 10, false), DosError::None);
  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child has ended and been waited for, so its lock is gone and the range refused before can
  // be taken.
  EXPECT_EQ(SysLock(h, 216, 108, true), DosError::None);
  EXPECT_EQ(SysLock(h, 216, 108, false), DosError::None);
  SysClose(h);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(SysPosixTest, LockFallsBackToClassicLocks) {
  // A file system that refuses OFD locks answers EINVAL.
  PosixSyscallTable().fcntl_lock = [](int fd, int cmd, struct flock* range) {
    // Just the open-file kind of lock is refused, while other commands go to the real fcntl.
    // SysLock has to read EINVAL here as "try the classic kind", not as the final answer.
    if (cmd == F_OFD_SETLK) {
      errno = EINVAL;
      return -1;
    }
    return ::fcntl(fd, cmd, range);
  };
  std::string path = dir_.Write("classic.dat", std::string(10, 'A'));
  Handle h = -1;
  ASSERT_EQ(SysOpen(path.c_str(), 2, &h), DosError::None);
  EXPECT_EQ(SysLock(h, 0, 5, true), DosError::None);
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 5;
  // F_OFD_GETLK sees the classic lock of this process as a conflict.
  ASSERT_EQ(::fcntl(h, F_OFD_GETLK, &probe), 0);
  // fcntl would set the type to F_UNLCK if the range were free; F_WRLCK means that a real lock is
  // held and that SysLock did not merely report success.
  EXPECT_EQ(probe.l_type, F_WRLCK);
  EXPECT_EQ(SysLock(h, 0, 5, false), DosError::None);
  // Now both kinds fail, so there is nothing left to fall back on. ENOLCK must come out as
  // LockUnsupported and not as a conflict, which a caller might wait out.
  PosixSyscallTable().fcntl_lock = [](int, int, struct flock*) {
    errno = ENOLCK;
    return -1;
  };
  EXPECT_EQ(SysLock(h, 0, 5, true), DosError::LockUnsupported);
  SysClose(h);
}

// --- The table of a directory's names --------------------------------------

std::vector<std::string> HostNames(const std::string& dir) {
  // The order in which a directory gives its names is not fixed; sorting by bytes makes two lists
  // comparable and puts capitals before small letters.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One read of at most 64 bytes, enough for the short contents used here. The marker for a failed
// open lets a comparison show it as a value that no test file contains.
std::string ReadWhole(const std::string& dos_name) {
  Handle h = -1;
  if (SysOpen(dos_name.c_str(), 0, &h) != DosError::None) return "(cannot open)";
  char buffer[64];
  std::uint32_t done = 0;
  SysRead(h, reinterpret_cast<std::uint8_t*>(buffer), sizeof buffer, &done);
  SysClose(h);
  return std::string(buffer, done);
}

// Waits until a change to dir gets a newer modification time than its last
// one: the file system takes its times from the kernel's coarse clock, which
// may not have moved since the last change.
void WaitForANewTick(const std::string& dir) {
  struct stat facts {};
  ASSERT_EQ(::stat(dir.c_str(), &facts), 0);
  // 3000 rounds with a pause of one millisecond give the clock at least three seconds before the
  // test is failed.
  for (int i = 0; i < 3000; ++i) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // The nanoseconds count only when the seconds are equal. An equal time is not enough: a change
    // made now would carry the same stamp as the last one.
    if (now.tv_sec > facts.st_mtim.tv_sec ||
        (now.tv_sec == facts.st_mtim.tv_sec && now.tv_nsec > facts.st_mtim.tv_nsec)) {
      return;
    }
    struct timespec pause {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  FAIL() << "the clock did not move past the time of " << dir;
}

// Another node makes index files while the run has the directory's names:
// in the exact case, and in another case after the table was read.
TEST_F(SysPosixTest, NamesThatAnotherProcessMakesAreFound) {
  const std::string dir = dir_.MakeDir("INDEXES");
  const std::string dos = dir_ / "INDEXES\\";
  bool created = false;
  // The first call has the directory's names read and then adds one, so the table is filled before
  // the child makes its files.
  ASSERT_EQ(FileEnsure(dos + "MSGS_001.IDX", &created), DosError::None);
  EXPECT_TRUE(created);
  // Without the wait the child's files could leave the directory with the modification time it had
  // before, and a table checked by that time would still look up to date.
  WaitForANewTick(dir);
  test::ChildResult r = test::RunInChild([&] {
    for (const char* name : {"msgs_002.idx", "MSGS_003.IDX"}) {
      int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      // The content is the file's own name, 12 characters, so the reads below can tell which
      // spelling was opened.
      if (fd < 0 || ::write(fd, name, 12) != 12) _exit(1);
      ::close(fd);
    }
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.code, 0);
  for (const char* name : {"MSGS_002.IDX", "MSGS_003.IDX"}) {
    ASSERT_EQ(FileEnsure(dos + name, &created), DosError::None);
    EXPECT_FALSE(created) << name;
  }
  EXPECT_EQ(ReadWhole(dos + "MSGS_002.IDX"), "msgs_002.idx");
  EXPECT_EQ(ReadWhole(dos + "msgs_003.idx"), "MSGS_003.IDX");
  // Three files and no more: had msgs_002.idx been missed, a MSGS_002.IDX would stand beside it.
  EXPECT_EQ(HostNames(dir), (std::vector<std::string>{"MSGS_001.IDX", "MSGS_003.IDX", "msgs_002.idx"}));
  // A name in neither table nor directory is still made, once.
  ASSERT_EQ(FileEnsure(dos + "MSGS_004.IDX", &created), DosError::None);
  EXPECT_TRUE(created);
  ASSERT_EQ(FileEnsure(dos + "msgs_004.IDX", &created), DosError::None);
  EXPECT_FALSE(created);
  EXPECT_EQ(HostNames(dir).size(), 4u);
}

// Names that differ only in case: the exact one wins, else the first in byte
// order; the table follows what the run makes and removes.
TEST_F(SysPosixTest, TheExactCaseWinsInTheTable) {
  const std::string dir = dir_.MakeDir("SYSTEM");
  dir_.Write("SYSTEM/ECHOS.DAT", "upper");
  dir_.Write("SYSTEM/echos.dat", "lower");
  const std::string dos = dir_ / "SYSTEM\\";
  EXPECT_EQ(ReadWhole(dos + "ECHOS.DAT"), "upper");
  EXPECT_EQ(ReadWhole(dos + "echos.dat"), "lower");
  // No name matches exactly, so byte order decides: ECHOS.DAT comes before echos.dat because a
  // capital E sorts before a small one.
  EXPECT_EQ(ReadWhole(dos + "Echos.Dat"), "upper");
  bool created = false;
  ASSERT_EQ(FileEnsure(dos + "Users.Dat", &created), DosError::None);
  EXPECT_TRUE(created);
  EXPECT_EQ(PosixHostPath((dos + "USERS.DAT").c_str()), dir + "/Users.Dat");
  // With the exact match deleted, the same name must lead to the file in small letters. A table
  // that kept the deleted name would send the open to a file that is gone.
  ASSERT_EQ(SysDelete((dos + "ECHOS.DAT").c_str()), DosError::None);
  EXPECT_EQ(ReadWhole(dos + "ECHOS.DAT"), "lower");
  // The rename has to take the old name out of the table and put the new one in, as the two reads
  // after it check.
  ASSERT_EQ(SysReplace((dos + "echos.dat").c_str(), (dos + "TAGS.DAT").c_str()), DosError::None);
  EXPECT_EQ(ReadWhole(dos + "Tags.Dat"), "lower");
  EXPECT_EQ(ReadWhole(dos + "ECHOS.DAT"), "(cannot open)");
  EXPECT_EQ(HostNames(dir), (std::vector<std::string>{"TAGS.DAT", "Users.Dat"}));
}

// A full INDEXES directory whose names another program wrote in mixed case:
// every one is found, none is made again.
TEST_F(SysPosixTest, AThousandIndexFilesInMixedCase) {
  const std::string dir = dir_.MakeDir("INDEXES");
  // The number picks the spelling: 5 % 4 is 1, so file 5 is MSGS_005.IDX, and file 7 is
  // mSGS_007.iDX. Each file holds its own name for the comparison below.
  const char* const kForms[] = {"msgs_%03d.idx", "MSGS_%03d.IDX", "Msgs_%03d.Idx", "mSGS_%03d.iDX"};
  std::vector<std::string> names;
  for (int n = 0; n < 1000; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, kForms[n % 4], n);
    dir_.Write(std::string("INDEXES/") + name, name);
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  const std::string dos = dir_ / "INDEXES\\";
  for (int n = 999; n >= 0; --n) {
    char name[16];
    std::snprintf(name, sizeof name, "MSGS_%03d.IDX", n);
    // Starts as true, so a call that left the flag alone would fail the check after it.
    bool created = true;
    ASSERT_EQ(FileEnsure(dos + name, &created), DosError::None) << name;
    EXPECT_FALSE(created) << name;
    char expected[16];
    std::snprintf(expected, sizeof expected, kForms[n % 4], n);
    EXPECT_EQ(ReadWhole(dos + name), expected);
  }
  EXPECT_EQ(HostNames(dir), names);
}

// --- Searches --------------------------------------------------------------

std::vector<std::string> FindAll(const std::string& pattern, DosError* first = nullptr) {
  std::vector<std::string> names;
  SysFound found{};
  DosError e = SysFindFirst(pattern.c_str(), &found);
  if (first != nullptr) *first = e;
  while (e == DosError::None) {
    names.emplace_back(found.name);
    e = SysFindNext(&found);
  }
  return names;
}

TEST_F(SysPosixTest, FindFollowsDosRules) {
  dir_.Write("MSGS_001.IDX", "1");
  dir_.Write("msgs_002.idx", "22");
  dir_.Write("README", "r");
  dir_.Write("notes.txt", "n");
  dir_.Write("a.b.c", "abc");
  dir_.Write(".hidden.idx", "h");
  dir_.Write("verylongfilename.idx", "v");
  dir_.MakeDir("SUBDIR.IDX");
  std::filesystem::create_symlink(dir_ / "MSGS_001.IDX", dir_ / "link.idx");
  std::filesystem::create_symlink(dir_ / "gone", dir_ / "dead.idx");
  using V = std::vector<std::string>;
  struct Case {
    const char* pattern;
    V names;
  };
  // Results come in byte order, capitals first. A name is matched in full but handed back cut to
  // 12 characters, so verylongfilename.idx matches *.IDX and appears as verylongfile. A question
  // mark may also stand for no character at the end of a part: eight of them find README, five do
  // not.
  const Case cases[] = {
      {"*.*", V{"MSGS_001.IDX", "README", "a.b.c", "link.idx", "msgs_002.idx", "notes.txt",
                "verylongfile"}},
      {"*.IDX", V{"MSGS_001.IDX", "link.idx", "msgs_002.idx", "verylongfile"}},
      {"msgs_0??.idx", V{"MSGS_001.IDX", "msgs_002.idx"}},
      {"MSGS_00?.*", V{"MSGS_001.IDX", "msgs_002.idx"}},
      // As in DOS, a pattern without a dot matches names without extension.
      {"*", V{"README"}},
      {"R*", V{"README"}},
      {"??????", V{"README"}},
      {"?????", V{}},
      {"????????", V{"README"}},
      {"*.C", V{"a.b.c"}},
      {"NOTES.TX?", V{"notes.txt"}},
      {"NOTES.T", V{}},
      // Plain names through the case-insensitive match.
      {"README", V{"README"}},
      {"readme", V{"README"}},
      {"MSGS_002.IDX", V{"msgs_002.idx"}},
      {"VERYLONGFILENAME.IDX", V{"verylongfile"}},
      // Never a directory, a hidden file or a dangling link.
      {"SUBDIR.IDX", V{}},
      {"SUBDIR.*", V{}},
      {".HIDDEN.IDX", V{}},
      {"*.hidden", V{}},
      {"DEAD.IDX", V{}},
  };
  for (const Case& c : cases) {
    // The directory's path is upper-cased as well and joined with a backslash, so each search also
    // goes through the lookup of directories by any case.
    EXPECT_EQ(FindAll(Upper(dir_.Path()) + "\\" + c.pattern), c.names) << c.pattern;
  }
  DosError e = DosError::None;
  EXPECT_TRUE(FindAll(dir_ / "nodir/*.*", &e).empty());
  EXPECT_EQ(e, DosError::PathNotFound);
  EXPECT_TRUE(FindAll(dir_ / "*.XYZ", &e).empty());
  EXPECT_EQ(e, DosError::FileNotFound);
  SysFound found{};
  // The structure is fresh, with no search begun in it, and asking for the next name just finds
  // nothing.
  EXPECT_EQ(SysFindNext(&found), DosError::FileNotFound);
}

TEST_F(SysPosixTest, FindFillsSizeDateAndTime) {
  std::string path = dir_.Write("DATED.DAT", std::string(1234, 'd'));
  ASSERT_TRUE(test::SetLocalMtime(path, 1999, 12, 31, 23, 58, 59));
  SysFound found{};
  ASSERT_EQ(SysFindFirst(path.c_str(), &found), DosError::None);
  EXPECT_STREQ(found.name, "DATED.DAT");
  EXPECT_EQ(found.size, 1234u);
  // Years from 1980 stand above bit 9, the month above bit 5 and the day below: 19, 12 and 31 give
  // 9728 + 384 + 31 = 10143.
  EXPECT_EQ(found.date, ((1999 - 1980) << 9) | (12 << 5) | 31);
  // Seconds are kept in steps of two, so 59 becomes 29: 47104 + 1856 + 29 = 48989.
  EXPECT_EQ(found.time, (23 << 11) | (58 << 5) | 29);
  // Before 1980 DOS has no date: the earliest one stands in.
  ASSERT_TRUE(test::SetLocalMtime(path, 1970, 6, 1, 0, 0, 0));
  ASSERT_EQ(SysFindFirst(path.c_str(), &found), DosError::None);
  // 1 January 1980, the value 33. Plain arithmetic would give a year of -10, which does not fit
  // the field.
  EXPECT_EQ(found.date, (0 << 9) | (1 << 5) | 1);
  EXPECT_EQ(found.time, 0);
}

// --- Errors and faults -----------------------------------------------------

TEST(ErrorFromErrno, MapsByContext) {
  using C = PosixContext;
  struct Case {
    int err;
    C context;
    DosError expected;
  };
  // The same errno can mean different things: EROFS is AccessDenied on an open but WriteProtected
  // on a write, EACCES is a conflict for a lock, a taken name for a replace and a refusal
  // elsewhere. EPIPE on the console counts as success, so a reader that went away does not end the
  // run.
  const Case cases[] = {
      {ENOENT, C::Open, DosError::FileNotFound},
      {ENOTDIR, C::Open, DosError::PathNotFound},
      {EACCES, C::Open, DosError::AccessDenied},
      {EPERM, C::Open, DosError::AccessDenied},
      {EROFS, C::Open, DosError::AccessDenied},
      {EROFS, C::Create, DosError::AccessDenied},
      {EISDIR, C::Open, DosError::AccessDenied},
      {EMFILE, C::Open, DosError::TooManyOpenFiles},
      {ENFILE, C::Create, DosError::TooManyOpenFiles},
      {EEXIST, C::CreateNew, DosError::FileExists},
      {EIO, C::Open, DosError::DeviceIo},
      {EIO, C::Read, DosError::DeviceIo},
      {EIO, C::Write, DosError::DeviceIo},
      {EIO, C::Console, DosError::DeviceIo},
      {ENOSPC, C::Write, DosError::DiskFull},
      {EDQUOT, C::Write, DosError::DiskFull},
      {EFBIG, C::Write, DosError::DiskFull},
      {EROFS, C::Write, DosError::WriteProtected},
      {EBADF, C::Read, DosError::InvalidHandle},
      {EAGAIN, C::Lock, DosError::LockViolation},
      {EACCES, C::Lock, DosError::LockViolation},
      {ENOLCK, C::Lock, DosError::LockUnsupported},
      {EINVAL, C::Lock, DosError::LockUnsupported},
      {ENOENT, C::Replace, DosError::FileNotFound},
      {ENOTDIR, C::Replace, DosError::PathNotFound},
      {EXDEV, C::Replace, DosError::NotSameDevice},
      {EEXIST, C::Replace, DosError::FileExists},
      {ENOTEMPTY, C::Replace, DosError::FileExists},
      {EACCES, C::Replace, DosError::FileExists},
      {EPERM, C::Replace, DosError::FileExists},
      {EBUSY, C::Replace, DosError::FileExists},
      {EINVAL, C::Replace, DosError::IllegalFunction},
      {EPIPE, C::Console, DosError::None},
      {ENOENT, C::Delete, DosError::FileNotFound},
      {EINVAL, C::Seek, DosError::IllegalFunction},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorFromErrno(c.err, c.context), c.expected)
        << std::strerror(c.err) << " in context " << static_cast<int>(c.context);
  }
  // A refusal on permissions is never a conflict to wait out.
  for (C context : {C::Open, C::Create, C::Read, C::Write, C::Delete}) {
    EXPECT_FALSE(IsConflict(ErrorFromErrno(EACCES, context)));
  }
}

TEST_F(SysPosixTest, FaultsHitTheNthCall) {
  Handle h = -1;
  ASSERT_EQ(SysCreate((dir_ / "fault.dat").c_str(), &h), DosError::None);
  const std::uint8_t byte = 'x';
  std::uint32_t done = 0;
  // The count starts when the fault is set, and without a fourth argument it strikes once: the
  // first write goes through, the second fails with no bytes done, the third goes through.
  PosixFailNth(PosixCall::Write, 2, ENOSPC);
  EXPECT_EQ(SysWrite(h, &byte, 1, &done), DosError::None);
  EXPECT_EQ(SysWrite(h, &byte, 1, &done), DosError::DiskFull);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(SysWrite(h, &byte, 1, &done), DosError::None);
  // A last argument of 0 keeps the fault in force from that call on, until PosixResetFaults lifts
  // it.
  PosixFailNth(PosixCall::Write, 1, EIO, 0);
  EXPECT_EQ(SysWrite(h, &byte, 1, &done), DosError::DeviceIo);
  EXPECT_EQ(SysWrite(h, &byte, 1, &done), DosError::DeviceIo);
  PosixResetFaults();
  EXPECT_EQ(SysWrite(h, &byte, 1, &done), DosError::None);
  PosixFailNth(PosixCall::Open, 1, EMFILE);
  Handle other = -1;
  EXPECT_EQ(SysOpen((dir_ / "fault.dat").c_str(), 0, &other), DosError::TooManyOpenFiles);
  PosixFailNth(PosixCall::Fsync, 1, EIO);
  EXPECT_EQ(SysSync(h), DosError::DeviceIo);
  PosixFailNth(PosixCall::Rename, 1, EXDEV);
  EXPECT_EQ(SysReplace((dir_ / "fault.dat").c_str(), (dir_ / "b.dat").c_str()),
            DosError::NotSameDevice);
  SysClose(h);
  // Three writes succeeded, two around the single fault and one after the reset. The file still
  // has its old name because the failed rename was not made.
  EXPECT_EQ(test::ReadHostFile(dir_ / "fault.dat"), "xxx");
}

TEST_F(SysPosixTest, InterruptedCallsAreRetried) {
  static int calls;
  // The counter is static so that the replacement function can reach it, and it is set back here
  // in case the test is run more than once in a process.
  calls = 0;
  PosixSyscallTable().pwrite = [](int fd, const void* buf, size_t len, off_t at) -> ssize_t {
    // The first two calls are interrupted and the third writes the byte, so one SysWrite has to
    // make three calls and still report success.
    if (++calls < 3) {
      errno = EINTR;
      return -1;
    }
    return ::pwrite(fd, buf, len, at);
  };
  Handle h = -1;
  ASSERT_EQ(SysCreate((dir_ / "eintr.dat").c_str(), &h), DosError::None);
  const std::uint8_t byte = 'x';
  std::uint32_t done = 0;
  EXPECT_EQ(SysWrite(h, &byte, 1, &done), DosError::None);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(calls, 3);
  SysClose(h);
}

// Every call through the table, whatever its kind, can be the one that fails:
// each operation is made once to count its calls, then again with its last
// call failing, then once more, which the fault no longer reaches.
TEST_F(SysPosixTest, FailAtCallTakesOneCallOfAnyKind) {
  const std::string data = dir_.Write("any.dat", "0123456789");
  const std::string gone = dir_ / "gone.dat";
  Handle h = -1;
  ASSERT_EQ(SysOpen(data.c_str(), 2, &h), DosError::None);
  std::int32_t pos = 0;
  std::uint32_t done = 0;
  std::uint8_t byte = 'x';
  SysFileFacts facts{};
  std::int32_t bytes = 0;
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<DosError()> op;
  };
  const std::function<void()> nothing = [] {};
  // The same files each time, so that each try makes the same calls.
  const std::function<void()> make_gone = [&] {
    dir_.Write("gone.dat", "g");
    ::unlink((dir_ / "other.dat").c_str());
  };
  const Case cases[] = {
      {"write", nothing, [&] { return SysWrite(h, &byte, 1, &done); }},
      {"read", nothing, [&] { return SysRead(h, &byte, 1, &done); }},
      {"seek", nothing, [&] { return SysSeek(h, 0, 2, &pos); }},
      {"truncate", nothing, [&] { return SysTruncate(h, 10); }},
      {"sync", nothing, [&] { return SysSync(h); }},
      {"lock", nothing, [&] { return SysLock(h, 0, 1, true); }},
      {"stat", nothing, [&] { return SysStat(data.c_str(), &facts); }},
      {"free space", nothing, [&] { return SysFreeSpace(data.c_str(), &bytes); }},
      {"copy access", nothing, [&] { return SysCopyAccess(data.c_str(), h); }},
      {"delete", make_gone, [&] { return SysDelete(gone.c_str()); }},
      {"replace", make_gone, [&] { return SysReplace(gone.c_str(), (dir_ / "other.dat").c_str()); }},
  };
  // Each try starts from a new drive map, which forgets the names that the
  // tries before it looked up, and so makes the same calls.
  const auto start = [&](const Case& c) {
    c.prepare();
    StartUp();
    PosixResetFaults();
  };
  for (const Case& c : cases) {
    start(c);
    ASSERT_EQ(c.op(), DosError::None) << c.what;
    std::uint64_t calls = PosixCallCount();
    ASSERT_GE(calls, 1u) << c.what;
    start(c);
    // The number just counted is that of the operation's last call, so the calls before it succeed
    // and the error arrives as late as it can.
    PosixFailAtCall(calls, EIO);
    EXPECT_EQ(c.op(), DosError::DeviceIo) << c.what;
    // An unchanged count means that the operation stopped at the failed call, with no retry and no
    // further calls.
    EXPECT_EQ(PosixCallCount(), calls) << c.what;
    // The files are made anew but the counter is not reset: the fault's number has already passed,
    // so this try must succeed.
    c.prepare();
    EXPECT_EQ(c.op(), DosError::None) << c.what;
  }
  SysClose(h);
}

TEST_F(SysPosixTest, FaultsReachNameLookups) {
  const std::string data = dir_.Write("look.dat", "x");
  SysFileFacts facts{};
  // Once its directory has been read, a name costs no look of its own.
  ASSERT_EQ(SysStat(data.c_str(), &facts), DosError::None);
  PosixFailNth(PosixCall::Stat, 1, EIO);
  // The names are already known from the call before, so the first Stat is the one that asks for
  // the file's own facts, and its error must reach the caller instead of a "missing" answer.
  EXPECT_EQ(SysStat(data.c_str(), &facts), DosError::DeviceIo);
  SysFound found{};
  PosixFailNth(PosixCall::Readdir, 1, EIO);
  EXPECT_EQ(SysFindFirst((dir_ / "*.DAT").c_str(), &found), DosError::DeviceIo);
  PosixFailNth(PosixCall::Opendir, 1, EACCES);
  EXPECT_EQ(SysFindFirst((dir_ / "*.DAT").c_str(), &found), DosError::AccessDenied);
  // The faults above strike once, so the search now works, which also shows that the failed ones
  // left no broken table.
  EXPECT_EQ(SysFindFirst((dir_ / "*.DAT").c_str(), &found), DosError::None);
  EXPECT_STREQ(found.name, "look.dat");
  std::string error;
  PosixFailNth(PosixCall::Getcwd, 1, EACCES);
  EXPECT_EQ(PosixStartUp(&error), DosError::PathNotFound);
  EXPECT_NE(error.find("working directory"), std::string::npos) << error;
  // A root is needed for this fault to matter: the path exists, but its resolution is made to
  // fail, and start-up must name the variable and not the working directory.
  env_.Set("AREAROLL_DRIVE_C", dir_.Path());
  PosixFailNth(PosixCall::Realpath, 1, ENOENT);
  EXPECT_EQ(PosixStartUp(&error), DosError::PathNotFound);
  EXPECT_NE(error.find("AREAROLL_DRIVE_C"), std::string::npos) << error;
}

// A crash at a chosen call: the calls before it are made, that one is not.
TEST_F(SysPosixTest, KillAtCallStopsTheProcessBeforeThatCall) {
  const std::string path = dir_ / "killed.dat";
  test::ChildResult r = test::RunInChild([&] {
    Handle h = -1;
    if (SysCreate(path.c_str(), &h) != DosError::None) _exit(2);
    const std::uint8_t a = 'a', b = 'b';
    std::uint32_t done = 0;
    // The create is done and the counter set back to zero, so the third call is the third write:
    // two bytes "a" reach the file, "b" does not.
    PosixResetFaults();
    PosixKillAtCall(3);
    SysWrite(h, &a, 1, &done);
    SysWrite(h, &a, 1, &done);
    SysWrite(h, &b, 1, &done);
    _exit(0);
  });
  EXPECT_FALSE(r.exited);
  // SIGKILL cannot be caught, so no cleanup runs, as in a real crash; reaching the _exit after the
  // writes would show up as an ordinary exit.
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(test::ReadHostFile(path), "aa");
}

// The observer sees each call before it is made, with its descriptor or its
// host path. Name lookups (stat, directory reads) are left out here: which
// of them a resolution needs is the backend's own affair.
TEST_F(SysPosixTest, ObserverSeesTheCallsInOrder) {
  struct Seen {
    PosixCall which;
    int fd;
    std::string path;
    bool operator==(const Seen&) const = default;
  };
  // Static, because the observer can carry no captured variables; both are cleared below so that a
  // repeated run starts from nothing.
  static std::vector<Seen> seen;
  static std::uint64_t observed;
  seen.clear();
  observed = 0;
  PosixResetFaults();
  PosixObserveCalls([](PosixCall which, int fd, const char* path) {
    // Counted before the filter, so this total can be held against PosixCallCount, which also
    // includes the lookups left out of the list.
    ++observed;
    switch (which) {
      case PosixCall::Stat:
      case PosixCall::Lstat:
      case PosixCall::Fstat:
      case PosixCall::Opendir:
      case PosixCall::Readdir:
      case PosixCall::Closedir:
        return;
      default:
        seen.push_back({which, fd, path != nullptr ? path : ""});
    }
  });
  const std::string from = dir_ / "obs.dat";
  const std::string to = dir_ / "obs2.dat";
  // Root hands a new file to its directory's owner, here another user's.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir_.Path().c_str(), 65534, 65534), 0);
  }
  Handle h = -1;
  ASSERT_EQ(SysCreateNew(from.c_str(), &h), DosError::None);
  const std::uint8_t byte = 'x';
  std::uint32_t done = 0;
  std::int32_t pos = 0;
  SysWrite(h, &byte, 1, &done);
  SysSeek(h, 0, 2, &pos);
  SysLock(h, 0, 1, true);
  SysLock(h, 0, 1, false);
  SysSync(h);
  SysClose(h);
  SysReplace(from.c_str(), to.c_str());
  SysDelete(to.c_str());
  // The count is taken while the observer is still on. The delete after it finds no file but still
  // makes calls, so the counter moves on while the observed number does not.
  std::uint64_t at_off = PosixCallCount();
  PosixObserveCalls(nullptr);
  SysDelete(to.c_str());
  using C = PosixCall;
  // Calls that work on a path show -1 as their descriptor, also the open, since it is seen before
  // a descriptor exists. Calls on a handle have no path.
  std::vector<Seen> expected = {
      {C::Open, -1, from}, {C::Write, h, ""}, {C::Lseek, h, ""}, {C::Fcntl, h, ""},
      {C::Fcntl, h, ""},   {C::Fsync, h, ""}, {C::Close, h, ""}, {C::Rename, -1, from},
      {C::Unlink, -1, to},
  };
  // Owners can be handed over by root alone, so the extra call is expected just then, right after
  // the open.
  if (::geteuid() == 0) expected.insert(expected.begin() + 1, Seen{C::Fchown, h, ""});
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(seen[i] == expected[i]) << "call " << i << ": kind " << static_cast<int>(seen[i].which)
                                        << " fd " << seen[i].fd << " path " << seen[i].path;
  }
  // Every call was seen, also those left out above; none after the observer
  // was turned off.
  EXPECT_EQ(observed, at_off);
  EXPECT_GT(PosixCallCount(), at_off);
}

// --- Console, clock, environment ------------------------------------------

TEST_F(SysPosixTest, ConsoleWritesBytesAsGiven) {
  test::ChildResult r = test::RunInChild([] {
    const std::uint8_t text[] = {'a', '\r', '\n', 0x1b, '[', '0', 'm'};
    // The child's output is captured and is no terminal, hence the check that the console is not
    // interactive. No byte may be added or changed, so "\r\n" must not grow a second carriage
    // return.
    _exit(SysConsoleWrite(text, sizeof text) == DosError::None && !SysConsoleInteractive() ? 0 : 1);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "a\r\n\x1b[0m");
}

TEST_F(SysPosixTest, ConsoleFaultsAreKeptApartFromFileWrites) {
  test::ChildResult r = test::RunInChild([this] {
    Handle h = -1;
    if (SysCreate((dir_ / "f.dat").c_str(), &h) != DosError::None) _exit(2);
    const std::uint8_t text[] = {'x'};
    std::uint32_t done = 0;
    // The fault is set before the file write, which must pass it by; the console write after it
    // takes it. The output holds a single "x" because the failed write puts out nothing.
    PosixFailNth(PosixCall::ConsoleWrite, 1, EIO);
    if (SysWrite(h, text, 1, &done) != DosError::None) _exit(3);
    if (SysConsoleWrite(text, 1) != DosError::DeviceIo) _exit(4);
    if (SysConsoleWrite(text, 1) != DosError::None) _exit(5);
    _exit(0);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "x");
}

TEST_F(SysPosixTest, ConsoleDropsOutputToAClosedPipe) {
  test::ChildResult r = test::RunInChild([] {
    std::string ignored;
    PosixStartUp(&ignored);  // SIGPIPE ignored
    int p[2];
    if (::pipe(p) != 0) _exit(2);
    ::close(p[0]);
    ::dup2(p[1], STDOUT_FILENO);
    const std::uint8_t text[] = {'x'};
    // With the reading end closed the write fails with EPIPE, which counts as success on the
    // console. Were SIGPIPE not ignored, the process would end before the call returned.
    _exit(SysConsoleWrite(text, 1) == DosError::None ? 0 : 1);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
}

// Reads what the child writes to the terminal until it has written until, or
// has been silent for ms milliseconds.
std::string ReadTerminal(int master, int ms, const char* until = nullptr) {
  std::string out;
  struct pollfd in {master, POLLIN, 0};
  char buffer[256];
  // The time limit runs anew for each piece of output, so it measures silence and not the whole
  // wait. The text is searched for in everything read so far, because it may arrive in two pieces.
  while ((until == nullptr || out.find(until) == std::string::npos) && ::poll(&in, 1, ms) > 0) {
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

TEST_F(SysPosixTest, ReadKeyDropsTypedAheadKeysAndDoesNotEcho) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!SysConsoleInteractive()) _exit(2);
    const std::uint8_t ready[] = {'R', '\n'};
    SysConsoleWrite(ready, sizeof ready);
    // The child waits 300 ms after its "R" so that the test's first key is already in the
    // terminal's queue when SysReadKey starts and has to throw it away.
    struct timespec wait {0, 300000000};
    ::nanosleep(&wait, nullptr);
    SysReadKey();
    struct termios now {};
    ::tcgetattr(STDIN_FILENO, &now);
    const std::uint8_t restored[] = {'O', 'K'};
    // Reading a single key without echo means changing the terminal's modes; "OK" is written only
    // if both echo and line mode are on again afterwards.
    if ((now.c_lflag & ECHO) != 0 && (now.c_lflag & ICANON) != 0) SysConsoleWrite(restored, 2);
    _exit(0);
  }
  std::string seen = ReadTerminal(master, 2000, "R");
  ASSERT_NE(seen.find('R'), std::string::npos);
  // Typed before the prompt: discarded, the key is still awaited.
  ASSERT_EQ(::write(master, "a", 1), 1);
  // 800 ms are well beyond the child's pause, so if the early key had been accepted, "OK" would
  // have been seen by now.
  seen = ReadTerminal(master, 800);
  EXPECT_EQ(seen.find("OK"), std::string::npos) << seen;
  ASSERT_EQ(::write(master, "k", 1), 1);
  seen = ReadTerminal(master, 2000, "OK");
  EXPECT_EQ(seen.find('k'), std::string::npos) << seen;  // no echo
  EXPECT_NE(seen.find("OK"), std::string::npos) << seen;  // the terminal restored
  int status = 0;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ::close(master);
}

TEST_F(SysPosixTest, TicksRunAt18Point2PerSecond) {
  // The ticks seen are held against the time that really passed, measured
  // both inside and around each reading of the ticks: a loaded machine that
  // oversleeps, or stops this process between a reading and its clock,
  // widens the bounds rather than failing the test.
  auto now = [] {
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  };
  const double outer_start = now();
  const std::uint16_t start = SysTicks();
  const double inner_start = now();
  // 0.55 seconds are about ten ticks (0.55 × 18.2 = 10.01), so on an idle machine between 9 and 11
  // are accepted.
  struct timespec half {0, 550000000};
  ::nanosleep(&half, nullptr);
  const double inner_end = now();
  // The counter has 16 bits and wraps. The subtraction is cut to 16 bits too, so a start at 65530
  // and an end at 4 still give 10.
  const auto elapsed = static_cast<std::uint16_t>(SysTicks() - start);
  const double outer_end = now();
  // The shorter time, taken inside the two readings, sets the lower bound and the longer one
  // around them the upper. The margin of 1.5 covers ticks that had partly passed at either end.
  EXPECT_GE(static_cast<double>(elapsed), (inner_end - inner_start) * 18.2 - 1.5);
  EXPECT_LE(static_cast<double>(elapsed), (outer_end - outer_start) * 18.2 + 1.5);
}

TEST_F(SysPosixTest, GetEnvCutsToTheBuffer) {
  env_.Set("AREAROLL_TEST_VALUE", "abcdef");
  env_.Unset("AREAROLL_TEST_UNSET");
  char out[4] = {'?', '?', '?', '?'};
  // Four bytes hold three characters and the closing zero, so "abcdef" comes out as "abc". A value
  // that was cut still counts as found.
  EXPECT_TRUE(SysGetEnv("AREAROLL_TEST_VALUE", out, sizeof out));
  EXPECT_STREQ(out, "abc");
  EXPECT_FALSE(SysGetEnv("AREAROLL_TEST_UNSET", out, sizeof out));
  EXPECT_EQ(SysNameLimit(), 255);
}

TEST_F(SysPosixTest, SigtermIsNotedAndSigintIgnored) {
  test::ChildResult r = test::RunInChild([] {
    std::string ignored;
    if (PosixStartUp(&ignored) != DosError::None) _exit(2);
    ::raise(SIGINT);
    ::raise(SIGHUP);
    // Neither SIGINT nor SIGHUP may end the child or count as a request to stop. SIGTERM would end
    // it by default, so reaching the last line shows that it was caught and noted.
    if (SysStopRequested()) _exit(3);
    ::raise(SIGTERM);
    _exit(SysStopRequested() ? 0 : 1);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0);
}

// Ctrl-\\ ends no run, and a write past RLIMIT_FSIZE is a full disk, not
// the end of the process.
TEST_F(SysPosixTest, SigquitAndSigxfszAreIgnored) {
  const std::string path = dir_ / "limited.dat";
  test::ChildResult r = test::RunInChild([&] {
    std::string ignored;
    if (PosixStartUp(&ignored) != DosError::None) ::_exit(2);
    ::raise(SIGQUIT);
    // The limit is set in the child alone, as it could not be raised again without privileges.
    struct rlimit limit {16, 16};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    Handle h = -1;
    if (SysCreate(path.c_str(), &h) != DosError::None) ::_exit(4);
    const std::uint8_t bytes[32] = {};
    std::uint32_t done = 0;
    // Sixteen bytes fill the file exactly to the limit and must still go through. The next write
    // has no room for even one byte; with SIGXFSZ ignored it fails with EFBIG, which becomes
    // DiskFull.
    if (SysWrite(h, bytes, 16, &done) != DosError::None || done != 16) ::_exit(5);
    ::_exit(SysWrite(h, bytes, 16, &done) == DosError::DiskFull ? 0 : 6);
  });
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.code, 0);
}

}  // namespace
}  // namespace dos
