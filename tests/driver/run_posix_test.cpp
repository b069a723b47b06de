// The whole run where only a POSIX host can show it: list paths as the shell
// passes them, the host's drive map, the host's detail line on standard
// error, a terminal (a pseudo-terminal), and runs started in the background
// with fork to meet each other's run lock. The Windows tests meet a run lock
// in tests/platform/win32.
#include "driver/run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/bbs_drive.h"
#include "support/child_process.h"
#include "support/records.h"
#include "support/terminal.h"

namespace {

using test::BbsDrive;
using test::TypicalDrive;

TEST(CommandTail, AListNamedAsTheShellPassedItIsUsedAsItIs) {
  // The lists lie beside the drive, on no drive at all.
  test::TempDir place;
  const std::string root = place.MakeDir("drive");
  place.Write("Lists/new.lst", "Alpha\r\n");
  place.Write("Lists/NEW.LST", "Capitals\r\n");
  place.Write("Lists/My Areas.lst", "Spaced\r\n");
  place.Write("Lists/.quiet.lst", "Quiet\r\n");
  struct Case {
    std::vector<std::string> tail;
    const char* area;
    bool tags;
  };
  const Case cases[] = {
      {{place / "Lists/new.lst", "/TAGS"}, "Alpha", true},
      {{"../Lists/new.lst"}, "Alpha", false},
      {{"../Lists/NEW.LST", "/tags"}, "Capitals", true},
      {{"../Lists/new.lst/Tags"}, "Alpha", true},
      {{"../Lists/My", "Areas.lst"}, "Spaced", false},
      {{"../Lists/.quiet.lst"}, "Quiet", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(std::filesystem::path(root) / test::kSystemDir);
    std::filesystem::create_directories(std::filesystem::path(root) / test::kIndexDir);
    auto r = test::RunInChild([&] {
      if (::chdir(root.c_str()) != 0) ::_exit(120);
      ::setenv("AREAROLL_DRIVE_C", root.c_str(), 1);
      ::unsetenv("NO_COLOR");
      std::vector<std::string> copies(c.tail);
      std::vector<char*> argv{const_cast<char*>(AREAROLL_BINARY)};
      for (auto& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(AREAROLL_BINARY, argv.data());
      ::_exit(121);
    });
    ASSERT_EQ(r.code, 0) << testing::PrintToString(c.tail) << r.output;
    EXPECT_EQ(test::ReadHostFile(root + "/" + test::kAreaFile), test::ExpectedAreaRecord(c.area))
        << testing::PrintToString(c.tail);
    EXPECT_EQ(test::ReadHostFile(root + "/" + test::kEchoFile).size(), c.tags ? 32u : 0u);
  }
}

TEST(Run, UsesTheCurrentDriveForTheData) {
  BbsDrive c_drive;
  BbsDrive d_drive;
  d_drive.Write("LISTS/NEW.LST", "Alpha\r\n");
  std::filesystem::create_directories(d_drive / "WORK");
  // The list is named relative to D:'s current directory, \WORK.
  auto r = test::RunInChild([&] {
    if (::chdir((d_drive / "WORK").c_str()) != 0) ::_exit(120);
    ::setenv("AREAROLL_DRIVE_C", c_drive.Path().c_str(), 1);
    ::setenv("AREAROLL_DRIVE_D", d_drive.Path().c_str(), 1);
    ::execl(AREAROLL_BINARY, AREAROLL_BINARY, "..\\LISTS\\NEW.LST", "/TAGS", nullptr);
    ::_exit(121);
  });
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(test::ReadHostFile(d_drive / test::kAreaFile), test::ExpectedAreaRecord("Alpha"));
  EXPECT_FALSE(std::filesystem::exists(c_drive / test::kAreaFile));
  // TEMPFILE.TMP was made in D:'s current directory and moved away.
  EXPECT_FALSE(std::filesystem::exists(d_drive / "WORK/TEMPFILE.TMP"));
}

TEST(ErrorReport, HostDetailGoesToStandardError) {
  BbsDrive drive;
  std::filesystem::remove_all(drive / "BBS");
  drive.Write("NEW.LST", "Alpha\r\n");
  const std::string report =
      "\x1b[0;32mAdding areas...\r\nPath not found in opening C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n";
  auto r = drive.Run({"C:\\NEW.LST"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.output, report);
  EXPECT_EQ(r.errors, "arearoll: open " + drive / "BBS/GLOBAL/SYSTEM/MSGBASES.DAT" +
                          ": No such file or directory; there is no directory " + drive / "BBS/GLOBAL/SYSTEM" +
                          ": AREAROLL_DRIVE_C names the root of the BBS's drive, the directory that holds BBS (now " +
                          drive.Path() + ")\n");

  // Run from the BBS's directory with no drive mapped, C: is the host's /.
  if (std::filesystem::exists("/BBS")) GTEST_SKIP() << "this machine has a /BBS";
  auto unmapped = test::RunInChild([&] {
    if (::chdir(drive.Path().c_str()) != 0) ::_exit(120);
    for (char letter = 'A'; letter <= 'Z'; ++letter) ::unsetenv((std::string("AREAROLL_DRIVE_") + letter).c_str());
    ::unsetenv("NO_COLOR");
    ::execl(AREAROLL_BINARY, AREAROLL_BINARY, "NEW.LST", nullptr);
    ::_exit(121);
  });
  EXPECT_EQ(unmapped.code, 255);
  EXPECT_EQ(unmapped.output, report);
  EXPECT_EQ(unmapped.errors,
            "arearoll: open /BBS/GLOBAL/SYSTEM/MSGBASES.DAT: No such file or directory; there is no directory "
            "/BBS/GLOBAL/SYSTEM: AREAROLL_DRIVE_C names the root of the BBS's drive, the directory that holds BBS "
            "(not set, so C: is /)\n");
}

TEST(ErrorReport, TerminalAsksForAKey) {
  BbsDrive drive;
  std::filesystem::remove_all(drive / test::kSystemDir);
  drive.Write("NEW.LST", "Alpha\r\n");
  // The bytes of AREAROLL.COM, and the wait that the host has only when asked.
  const test::TerminalChild child = test::StartOnTerminal(drive.Path(), {"C:\\NEW.LST"},
                                                          {{"AREAROLL_CONSOLE", "dos"}, {"AREAROLL_WAIT_KEY", "1"}});
  ASSERT_GE(child.pid, 0);
  const int master = child.master;
  const pid_t pid = child.pid;
  // Keys typed before the prompt are discarded; only a key after it counts.
  std::string screen;
  char buffer[256];
  const std::string prompt = "Hit any key to return to system";
  while (screen.find(prompt) == std::string::npos) {
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_NE(screen.find(prompt), std::string::npos) << screen;
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "ended before a key";
  // A key that reaches the terminal before the program has switched echo off
  // is echoed by the terminal itself, so give it a moment.
  ::usleep(300000);
  const test::ChildResult r = test::PressKeysUntilEnd(child, &screen);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 255);
  // The report, the host's detail line (standard error is the terminal too),
  // then the prompt.
  EXPECT_NE(screen.find("\r\nPath not found in opening C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\narearoll: open " +
                        drive.Path() + "/BBS/GLOBAL/SYSTEM/MSGBASES.DAT: No such file or directory"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find(")\n\r\n" + prompt), std::string::npos) << screen;
  // The key is read without echo: the line end follows the prompt directly.
  EXPECT_NE(screen.find(prompt + "\r\n"), std::string::npos) << screen;
}

// Starts the program on drive in the background, in dir below its root,
// with standard output and standard error into files of their own.
pid_t StartRun(const BbsDrive& drive, const std::string& dir, const std::vector<std::string>& args,
               const std::string& out, const std::string& err, const char* wait_seconds = "120") {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir((drive.Path() + "/" + dir).c_str()) != 0) ::_exit(120);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    ::setenv("AREAROLL_DRIVE_C", drive.Path().c_str(), 1);
    ::setenv("AREAROLL_WAIT_SECONDS", wait_seconds, 1);
    std::vector<char*> argv{const_cast<char*>(AREAROLL_BINARY)};
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(AREAROLL_BINARY, argv.data());
    ::_exit(121);
  }
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A BBS with enough users (40 MB of them) that a run lasts long past the
// start of the second, two lists, and a node's directory below the root.
class TwoRunsTest : public ::testing::Test {
 protected:
  static void Fill(BbsDrive& drive) {
    drive.WriteAreas(400);
    drive.WriteUsers(20000, 400);
    drive.Write("NEW.LST", "Alpha\r\nBeta\r\nGamma\r\n");
    drive.Write("NODE2/TWO.LST", "Delta\r\nEpsilon\r\n");
  }
  // The drive after the runs of args one after the other, each in its dir.
  static test::Snapshot Sequential(const std::vector<std::pair<std::string, std::vector<std::string>>>& runs) {
    BbsDrive copy;
    Fill(copy);
    for (const auto& [dir, args] : runs) {
      std::string out = copy / "out", err = copy / "err";
      EXPECT_EQ(ExitCode(StartRun(copy, dir, args, out, err)), 0);
      std::filesystem::remove(out);
      std::filesystem::remove(err);
    }
    return copy.Take();
  }
};

TEST_F(TwoRunsTest, RunsStartedTogetherFollowOneAnother) {
  const std::vector<std::string> first = {"C:\\NEW.LST", "/TAGS"};
  const std::vector<std::string> second = {"C:\\NODE2\\TWO.LST", "/TAGS"};
  // The second run in the same current directory as the first, and in another.
  for (const std::string second_dir : {"", "NODE2"}) {
    const test::Snapshot a_then_b = Sequential({{"", first}, {second_dir, second}});
    const test::Snapshot b_then_a = Sequential({{second_dir, second}, {"", first}});
    for (int attempt = 0; attempt < 2; ++attempt) {
      BbsDrive drive;
      Fill(drive);
      test::TempDir logs;
      pid_t a = StartRun(drive, "", first, logs / "a.out", logs / "a.err");
      ::usleep(20000);
      pid_t b = StartRun(drive, second_dir, second, logs / "b.out", logs / "b.err");
      EXPECT_EQ(ExitCode(a), 0) << test::ReadHostFile(logs / "a.out");
      EXPECT_EQ(ExitCode(b), 0) << test::ReadHostFile(logs / "b.out");
      const test::Snapshot after = drive.Take();
      EXPECT_TRUE(after == a_then_b || after == b_then_a) << "in \"" << second_dir << "\", attempt " << attempt;
    }
  }
}

TEST(RunLock, ASecondRunWaitsSaysSoAndGivesUpChangingNothing) {
  TypicalDrive drive;
  const test::Snapshot before = drive.Take();
  // Another run holds the run lock: a byte far past MSGBASES.DAT's records.
  int fd = ::open((drive / test::kAreaFile).c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0x7FFF0000;
  lock.l_len = 1;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  test::TempDir logs;
  pid_t run = StartRun(drive, "", {"C:\\NEW.LST", "/TAGS"}, logs / "out", logs / "err", "4");
  EXPECT_EQ(ExitCode(run), 255);
  ::close(fd);
  // A log's bytes: no colour, LF line ends.
  EXPECT_EQ(test::ReadHostFile(logs / "out"),
            "Adding areas...\nGave up waiting for another run in taking the run lock on "
            "C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\nEvery file is as it was before the run.\n");
  // The wait's own line, then the report's detail line.
  EXPECT_EQ(test::ReadHostFile(logs / "err"),
            "Waiting for another run of arearoll: C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT...\n"
            "arearoll: taking the run lock on " +
                drive / test::kAreaFile +
                ": another run of arearoll kept the run lock past the wait bound (AREAROLL_WAIT_SECONDS=4)\n");
  EXPECT_EQ(drive.Take(), before);
}

}  // namespace
