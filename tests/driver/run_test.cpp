#include "driver/run.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/bbs_drive.h"
#include "support/records.h"

namespace {

using test::BbsDrive;

constexpr const char* kUsage = "\x1b[0;31mFile not found.  Use Arearoll <pathname> [/tags]\r\n\r\n";

// A drive with 41 areas, 7 users of 205 bytes and a list of three names.
class TypicalDrive : public BbsDrive {
 public:
  TypicalDrive() {
    WriteAreas(41);
    Write(test::kEchoFile, std::string(41 * 32, 'e'));
    users = WriteUsers(7, 41);
    Write("NEW.LST", "Retro Computing\r\nBBS Software\r\nOff Topic\r\n");
  }
  std::string users;
};

TEST(CommandTail, RefusesTailsThatNameNoListFile) {
  BbsDrive drive;
  drive.Write("NEW.LST", "Alpha\r\n");
  drive.Write(".HIDDEN.LST", "Alpha\r\n");
  const test::Snapshot before = drive.Take();
  const std::vector<std::vector<std::string>> tails = {
      {},
      {"/TAGS"},
      {"/tags"},
      {"/TAGS", "C:\\NEW.LST"},
      {"C:\\MISSING.LST"},
      {"C:\\.HIDDEN.LST"},
      {"C:\\BBS"},
      {"   "},
      {std::string(300, 'X')},
  };
  for (const auto& tail : tails) {
    auto r = drive.Run(tail);
    EXPECT_EQ(r.code, 0) << testing::PrintToString(tail);
    EXPECT_EQ(r.output, kUsage) << testing::PrintToString(tail);
  }
  EXPECT_EQ(drive.Take(), before);
}

TEST(CommandTail, TakesTheOptionInAnyCaseAtTheEnd) {
  struct Case {
    std::vector<std::string> tail;
    bool tags;
  };
  const Case cases[] = {
      {{"c:\\new.lst", "/Tags"}, true},
      {{"C:\\NEW.LST/TAGS"}, true},
      {{"  c:/new.lst  ", "/tags  "}, true},
      {{"c:\\new.lst"}, false},
      {{"new.lst"}, false},
  };
  for (const auto& c : cases) {
    BbsDrive drive;
    drive.Write("new.lst", "Alpha\r\n");
    auto r = drive.Run(c.tail);
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(test::ReadHostFile(drive / test::kEchoFile).size(), c.tags ? 32u : 0u)
        << testing::PrintToString(c.tail);
    EXPECT_EQ(test::ReadHostFile(drive / test::kAreaFile), test::ExpectedAreaRecord("Alpha"));
  }
}

TEST(CommandTail, RefusesMixesOfPlanCheckAndUndo) {
  BbsDrive drive;
  drive.Write("NEW.LST", "Alpha\r\n");
  const test::Snapshot before = drive.Take();
  const std::vector<std::vector<std::string>> tails = {
      {"/PLAN"},
      {"/TAGS", "/PLAN"},
      {"C:\\MISSING.LST", "/PLAN"},
      {"C:\\MISSING.LST", "/plan", "/tags"},
      {"/CHECK", "/TAGS"},
      {"/CHECK", "/PLAN"},
      {"/UNDO", "/TAGS"},
      {"/UNDO", "/PLAN", "/TAGS"},
      {"/UNDO/TAGS"},
  };
  for (const auto& tail : tails) {
    auto r = drive.Run(tail);
    EXPECT_EQ(r.code, 255) << testing::PrintToString(tail);
    EXPECT_EQ(r.output, kUsage) << testing::PrintToString(tail);
  }
  EXPECT_EQ(drive.Take(), before);
}

TEST(CommandTail, WildcardListPassesTheCheckButCannotBeOpened) {
  BbsDrive drive;
  drive.Write("NEW.LST", "Alpha\r\n");
  const test::Snapshot before = drive.Take();
  auto r = drive.Run({"C:\\NEW.L?T"});
  EXPECT_EQ(r.code, 255);
  EXPECT_NE(r.output.find("Bad file name in opening C:\\NEW.L?T\r\n"), std::string::npos) << r.output;
  EXPECT_EQ(drive.Take(), before);
}

TEST(Run, TypicalRunGivesTheFilesAndMessages) {
  TypicalDrive drive;
  const std::string areas = test::ReadHostFile(drive / test::kAreaFile);
  const std::string echoes = test::ReadHostFile(drive / test::kEchoFile);
  auto r = drive.Run({"C:\\NEW.LST", "/TAGS"});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.output, "\x1b[0;32mAdding areas...Updating user Last-Read's for 3 areas...Done.\r\n");
  EXPECT_EQ(test::ReadHostFile(drive / test::kAreaFile),
            areas + test::ExpectedAreaRecord("Retro Computing") + test::ExpectedAreaRecord("BBS Software") +
                test::ExpectedAreaRecord("Off Topic"));
  EXPECT_EQ(test::ReadHostFile(drive / test::kEchoFile),
            echoes + test::ExpectedEchoTag(42, "Retro Computing") + test::ExpectedEchoTag(43, "BBS Software") +
                test::ExpectedEchoTag(44, "Off Topic"));
  const std::string widened = test::ReadHostFile(drive / test::kUserFile);
  EXPECT_EQ(widened.size(), 7u * 220u);
  EXPECT_EQ(widened, test::ExpectedWidened(drive.users, 41, 3));
  for (const char* index : {"MSGS_042.IDX", "MSGS_043.IDX", "MSGS_044.IDX"}) {
    EXPECT_EQ(test::ReadHostFile(drive / (std::string(test::kIndexDir) + "/" + index)), "") << index;
    EXPECT_TRUE(std::filesystem::exists(drive / (std::string(test::kIndexDir) + "/" + index))) << index;
  }
  EXPECT_FALSE(std::filesystem::exists(drive / "TEMPFILE.TMP"));
}

TEST(Run, ListLineEndsDoNotChangeTheAreas) {
  for (const char* list : {"Retro Computing\r\nBBS Software\r\nOff Topic\r\n", "Retro Computing\nBBS Software\nOff Topic\n",
                           "Retro Computing\r\nBBS Software\r\nOff Topic", "Retro Computing\nBBS Software\nOff Topic"}) {
    TypicalDrive drive;
    drive.Write("NEW.LST", list);
    auto r = drive.Run({"C:\\NEW.LST", "/TAGS"});
    ASSERT_EQ(r.code, 0) << r.output;
    const std::string areas = test::ReadHostFile(drive / test::kAreaFile);
    EXPECT_EQ(areas.substr(41 * 108), test::ExpectedAreaRecord("Retro Computing") +
                                          test::ExpectedAreaRecord("BBS Software") +
                                          test::ExpectedAreaRecord("Off Topic"))
        << list;
    EXPECT_EQ(test::ReadHostFile(drive / test::kEchoFile).size(), 44u * 32u);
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

TEST(ErrorReport, RedirectedOutputEndsAtOnce) {
  BbsDrive drive;
  std::filesystem::remove_all(drive / test::kSystemDir);
  drive.Write("NEW.LST", "Alpha\r\n");
  auto r = drive.Run({"C:\\NEW.LST"});
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.output,
            "\x1b[0;32mAdding areas...\r\nPath not found in opening C:\\BBS\\GLOBAL\\SYSTEM\\MSGBASES.DAT\r\n");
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

}  // namespace
