// The whole run where only a POSIX host can show it: the drive map of the
// host, a terminal (a pseudo-terminal from forkpty), and runs started in the
// background with fork to meet each other's run lock. The Windows tests meet
// a run lock in tests/win32.
#include "driver/run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/bbs_drive.h"
#include "support/child_process.h"
#include "support/records.h"

namespace {

using test::BbsDrive;
using test::TypicalDrive;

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

TEST(ErrorReport, TerminalAsksForAKey) {
  BbsDrive drive;
  std::filesystem::remove_all(drive / test::kSystemDir);
  drive.Write("NEW.LST", "Alpha\r\n");
  int master = -1;
  // Output bytes pass the terminal unchanged, so that CR LF stays CR LF.
  struct termios raw_output {};
  ::cfmakeraw(&raw_output);
  raw_output.c_lflag |= ECHO | ICANON;
  pid_t pid = ::forkpty(&master, nullptr, &raw_output, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(drive.Path().c_str()) != 0) ::_exit(120);
    ::setenv("AREAROLL_DRIVE_C", drive.Path().c_str(), 1);
    ::execl(AREAROLL_BINARY, AREAROLL_BINARY, "C:\\NEW.LST", nullptr);
    ::_exit(121);
  }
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
  // is echoed by the terminal itself, so give it a moment. The program
  // discards what was typed before it waits, so a key sent just then may be
  // lost: keep pressing until it ends.
  ::usleep(300000);
  for (int tries = 0; tries < 600; ++tries) {
    ASSERT_EQ(::write(master, "x", 1), 1);
    struct pollfd in {master, POLLIN, 0};
    if (::poll(&in, 1, 100) > 0) {
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) screen.append(buffer, static_cast<std::size_t>(n));
    }
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
  }
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_NE(screen.find("\r\nPath not found in opening C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n\r\n" + prompt),
            std::string::npos)
      << screen;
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

// A BBS with enough users that a run lasts a while, two lists, and a node's
// directory below the root.
class TwoRunsTest : public ::testing::Test {
 protected:
  static void Fill(BbsDrive& drive) {
    drive.WriteAreas(100);
    drive.WriteUsers(20000, 100);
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
  const test::Snapshot a_then_b = Sequential({{"", first}, {"NODE2", second}});
  const test::Snapshot b_then_a = Sequential({{"NODE2", second}, {"", first}});
  for (int attempt = 0; attempt < 3; ++attempt) {
    BbsDrive drive;
    Fill(drive);
    test::TempDir logs;
    pid_t a = StartRun(drive, "", first, logs / "a.out", logs / "a.err");
    ::usleep(20000);
    pid_t b = StartRun(drive, "NODE2", second, logs / "b.out", logs / "b.err");
    EXPECT_EQ(ExitCode(a), 0) << test::ReadHostFile(logs / "a.out");
    EXPECT_EQ(ExitCode(b), 0) << test::ReadHostFile(logs / "b.out");
    const test::Snapshot after = drive.Take();
    EXPECT_TRUE(after == a_then_b || after == b_then_a) << "attempt " << attempt;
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
  EXPECT_EQ(test::ReadHostFile(logs / "out"),
            "\x1b[0;32mAdding areas...\r\nGave up waiting for another run in taking the run lock on "
            "C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n");
  EXPECT_EQ(test::ReadHostFile(logs / "err"),
            "Waiting for another run of arearoll: C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT...\r\n");
  EXPECT_EQ(drive.Take(), before);
}

}  // namespace
